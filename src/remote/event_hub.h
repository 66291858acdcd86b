#pragma once

#include "remote/http_listener.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace blorp {

// What the board is playing, as GET /events reports it. Nothing playing: no id, label or
// page, and zero times.
struct PlaybackState
{
    bool playing = false;
    std::optional<QString> id;
    std::optional<QString> label;
    std::optional<int> page;
    qint64 durationMs = 0;
    qint64 positionMs = 0;

    bool operator==(const PlaybackState &) const = default;
};

struct EventStreamSlots;

// The GET /events streams and what they report: the board's playback state and the last
// client's name. The state and the name are set from the owner's thread; streams are opened,
// fed and closed on the listener's I/O thread.
class EventHub
{
public:
    EventHub();
    static constexpr int maxStreams = 32;
    // Streams one client address may hold; a further one from there closes its oldest.
    static constexpr int maxStreamsPerAddress = 4;
    static constexpr std::chrono::seconds keepAlive{15};

    // Owner's thread. True when the change is worth an event: anything but the position
    // changed, or the position went back (the clip started again). Such a change carries the
    // client name recorded last: the name goes out with the change its request made.
    bool publish(const PlaybackState &state);
    // Owner's thread, just before the request's callback runs: GET /info reports the name at
    // once, event streams with the next change.
    void recordClient(const QString &client);
    // Any thread.
    std::optional<QString> lastTriggeredBy() const;

    // I/O thread: the answer to GET /events from that client address: the stream's head, or
    // 503 when every slot is held by other addresses.
    HttpListener::Response open(const std::string &clientAddress);
    // I/O thread: sends the news, if there is any, to every stream.
    void broadcast();
    // Open streams; callable from any thread.
    int streamCount() const { return _streamCount; }

private:
    std::string stateEvent() const;

    // Owner's thread: what was last published.
    std::optional<PlaybackState> _published;
    // Shared with the I/O thread.
    mutable std::mutex _mutex;
    PlaybackState _state;
    std::chrono::steady_clock::time_point _stateAt;
    quint64 _generation = 0; // counts the changes worth an event
    std::optional<QString> _lastTriggeredBy;
    std::optional<QString> _eventName; // the name as of the last change worth an event
    // I/O thread only: the open streams and the slots taken (streams about to open count).
    std::unordered_set<std::shared_ptr<HttpStream>> _streams;
    std::shared_ptr<EventStreamSlots> _slots;
    std::atomic<int> _streamCount{0};
    quint64 _lastNews = 0; // the generation last broadcast
};

} // namespace blorp
