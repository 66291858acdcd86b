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
#include <utility>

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

// The GET /events streams and what they report: the board's playback state and the last
// client's name. The state and the name are set from the owner's thread; streams are opened,
// fed and closed on the listener's I/O thread.
class EventHub
{
public:
    static constexpr int maxStreams = 32;
    static constexpr std::chrono::seconds keepAlive{15};

    // Owner's thread. True when the change is worth an event: anything but the position
    // changed, or the position went back (the clip started again).
    bool publish(const PlaybackState &state);
    // Any thread. True when the name differs from the one before.
    bool recordClient(const QString &client);
    std::optional<QString> lastTriggeredBy() const;

    // I/O thread: the answer to GET /events (the stream's head, or 503 when every slot is held).
    HttpListener::Response open();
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
    // I/O thread only: the open streams and the slots taken (streams about to open count).
    std::unordered_set<std::shared_ptr<HttpStream>> _streams;
    std::shared_ptr<std::atomic<int>> _slots = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> _streamCount{0};
    std::pair<quint64, std::optional<QString>> _lastNews; // what was last broadcast
};

} // namespace blorp
