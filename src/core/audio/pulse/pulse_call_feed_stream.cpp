#include "core/audio/pulse/pulse_call_feed_stream.h"

#include "core/audio/mix/call_feed.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace blorp {

namespace {

// The stream's buffer: small, so a clip reaches the call quickly.
constexpr std::uint32_t feedBufferFrames = CallFeed::callRate / 200;

} // namespace

PulseCallFeedStream::PulseCallFeedStream(CallFeed *feed, std::function<void()> ended)
    : _feed(feed)
    , _ended(std::move(ended))
{ }

PulseCallFeedStream::~PulseCallFeedStream()
{
    close();
}

void PulseCallFeedStream::open(
    pa_context *context, const char *sinkName, const char *ownerProperty, const QByteArray &owner)
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, CallFeed::callRate, 1};
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    pa_proplist_sets(properties, ownerProperty, owner.constData());
    _stream = pa_stream_new_with_proplist(context, "Clips into the call", &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!_stream)
        return;
    pa_stream_set_write_callback(_stream, &PulseCallFeedStream::_onWrite, this);
    pa_stream_set_state_callback(_stream, &PulseCallFeedStream::_onState, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = feedBufferFrames * sizeof(float);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    if (pa_stream_connect_playback(_stream, sinkName, &attributes,
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), nullptr, nullptr)
        < 0)
        close();
}

void PulseCallFeedStream::close()
{
    if (!_stream)
        return;
    pa_stream_set_write_callback(_stream, nullptr, nullptr);
    pa_stream_set_state_callback(_stream, nullptr, nullptr);
    pa_stream_disconnect(_stream);
    pa_stream_unref(_stream);
    _stream = nullptr;
}

void PulseCallFeedStream::_onState(pa_stream *stream, void *data)
{
    auto *self = static_cast<PulseCallFeedStream *>(data);
    if (stream != self->_stream)
        return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        self->close();
        if (self->_ended)
            self->_ended();
    }
}

void PulseCallFeedStream::_onWrite(pa_stream *stream, std::size_t bytes, void *data)
{
    auto *self = static_cast<PulseCallFeedStream *>(data);
    void *buffer = nullptr;
    if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || !buffer)
        return;
    const std::size_t frames = bytes / sizeof(float);
    auto *samples = static_cast<float *>(buffer);
    std::fill(samples, samples + frames, 0.0f);
    if (self->_feed)
        self->_feed->render(samples, frames);
    pa_stream_write(stream, buffer, frames * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

} // namespace blorp
