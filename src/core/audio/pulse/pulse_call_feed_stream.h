#pragma once

#include <QByteArray>

#include <cstddef>
#include <functional>

struct pa_context;
struct pa_stream;

namespace blorp {

class CallFeed;

// The clips' way into the call microphone on a PulseAudio server: a playback stream into the
// call's mix sink whose write callback renders the call feed. Used under the owner's
// threaded-mainloop lock; its callbacks run on that mainloop's thread.
class PulseCallFeedStream
{
public:
    // `feed` may be null (the stream then carries silence); it must outlive this. `ended` is
    // called, on the mainloop's thread, when the server ends or fails an open stream.
    PulseCallFeedStream(CallFeed *feed, std::function<void()> ended);
    ~PulseCallFeedStream();
    PulseCallFeedStream(const PulseCallFeedStream &) = delete;
    PulseCallFeedStream &operator=(const PulseCallFeedStream &) = delete;

    bool isOpen() const { return _stream != nullptr; }
    // Connects a stream to `sinkName`, marked with `owner` (the value of `ownerProperty`).
    void open(pa_context *context, const char *sinkName, const char *ownerProperty, const QByteArray &owner);
    void close();

private:
    static void _onWrite(pa_stream *stream, std::size_t bytes, void *self);
    static void _onState(pa_stream *stream, void *self);

    CallFeed *_feed;
    std::function<void()> _ended;
    pa_stream *_stream = nullptr;
};

} // namespace blorp
