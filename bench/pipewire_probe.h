#pragma once

// Native PipeWire probes for bench/output_latency: a recorder of the default output's monitor
// (a capture stream with stream.capture.sink, node.latency 128/48000) that timestamps each
// graph cycle as it arrives, and the native floor: a playback pw_stream at the app's
// node.latency, writing silence until triggered. The pulse-protocol recorder adds its own
// buffering on PipeWire, which would hide a few milliseconds either way.

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace PipeWireProbe {

constexpr int rate = 48000;

inline void initOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// One mono float stream on a thread loop of its own. A subclass calls begin() at the end of its
// constructor and end() at the start of its destructor, so process() never runs on a half-made
// or half-gone object.
class Stream
{
public:
    Stream() = default;
    virtual ~Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

protected:
    // Each stream has a context of its own with the program's configuration (client-rt.conf: the
    // data thread asks for real-time priority where the system allows), so a probe differs from
    // the program's stream only in what it plays.
    void begin(const char *name, pw_direction direction, pw_properties *properties, int channels = 1)
    {
        initOnce();
        _loop = pw_thread_loop_new(name, nullptr);
        _context = pw_context_new(pw_thread_loop_get_loop(_loop),
            pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        pw_thread_loop_start(_loop);
        pw_thread_loop_lock(_loop);
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = [](void *data) { static_cast<Stream *>(data)->process(); };
            return e;
        }();
        _core = _context ? pw_context_connect(_context, nullptr, 0) : nullptr;
        _stream = _core ? pw_stream_new(_core, name, properties) : nullptr;
        if (!_stream) {
            std::fprintf(stderr, "output_latency: no PipeWire for the %s stream\n", name);
            std::exit(1);
        }
        pw_stream_add_listener(_stream, &_listener, &events, this);
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = rate;
        info.channels = std::uint32_t(channels);
        if (channels == 1) {
            info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        } else {
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
        }
        const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        if (pw_stream_connect(_stream, direction, PW_ID_ANY,
                pw_stream_flags(
                    PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
                params, 1)
            < 0) {
            std::fprintf(stderr, "output_latency: PipeWire refused the %s stream\n", name);
            std::exit(1);
        }
        pw_thread_loop_unlock(_loop);
    }
    void end()
    {
        pw_thread_loop_lock(_loop);
        pw_stream_destroy(_stream);
        pw_core_disconnect(_core);
        pw_thread_loop_unlock(_loop);
        pw_thread_loop_stop(_loop);
        pw_context_destroy(_context);
        pw_thread_loop_destroy(_loop);
    }
    void setActive(bool active)
    {
        pw_thread_loop_lock(_loop);
        pw_stream_set_active(_stream, active);
        pw_thread_loop_unlock(_loop);
    }

    virtual void process() = 0;
    pw_stream *_stream = nullptr;

private:
    pw_thread_loop *_loop = nullptr;
    pw_context *_context = nullptr;
    pw_core *_core = nullptr;
    spa_hook _listener{};
};

class Recorder final : public Stream
{
public:
    // The default output's monitor; or the node `target`: an input, or an output's monitor.
    explicit Recorder(const char *target = nullptr, bool monitor = true)
    {
        pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
            "Capture", PW_KEY_STREAM_CAPTURE_SINK, monitor ? "true" : "false", PW_KEY_NODE_LATENCY,
            "128/48000", nullptr);
        if (target)
            pw_properties_set(properties, PW_KEY_TARGET_OBJECT, target);
        begin("output_latency-recorder", PW_DIRECTION_INPUT, properties);
    }
    ~Recorder() override { end(); }

    void arm(float threshold)
    {
        std::lock_guard lock(_mutex);
        _threshold = threshold;
        _found.reset();
        _armed = true;
    }
    std::optional<std::chrono::steady_clock::time_point> wait(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(_mutex);
        _cv.wait_for(lock, timeout, [this] { return _found.has_value(); });
        _armed = false;
        return _found;
    }
    void startCapture()
    {
        std::lock_guard lock(_mutex);
        _captured.clear();
        _captured.reserve(std::size_t(rate) * 70);
        _capturing = true;
    }
    std::vector<float> stopCapture()
    {
        std::lock_guard lock(_mutex);
        _capturing = false;
        return std::move(_captured);
    }

private:
    // A benchmark's recorder, not the product: it may take a lock on PipeWire's thread.
    void process() override
    {
        const auto now = std::chrono::steady_clock::now();
        pw_buffer *buffer = pw_stream_dequeue_buffer(_stream);
        if (!buffer)
            return;
        const spa_data &data = buffer->buffer->datas[0];
        const auto *samples = static_cast<const float *>(data.data);
        const int n = samples ? int(data.chunk->size / sizeof(float)) : 0;
        {
            std::lock_guard lock(_mutex);
            if (_capturing)
                _captured.insert(_captured.end(), samples, samples + n);
            if (_armed) {
                for (int i = 0; i < n; ++i) {
                    if (std::abs(samples[i]) > _threshold) {
                        _found = now - std::chrono::microseconds(std::int64_t(n - i) * 1'000'000 / rate);
                        _armed = false;
                        _cv.notify_all();
                        break;
                    }
                }
            }
        }
        pw_stream_queue_buffer(_stream, buffer);
    }

    std::mutex _mutex;
    std::condition_variable _cv;
    bool _armed = false;
    bool _capturing = false;
    float _threshold = 0.1f;
    std::optional<std::chrono::steady_clock::time_point> _found;
    std::vector<float> _captured;
};

// Plays `clip` from its start at each trigger, silence otherwise, in `channels` channels alike.
class Floor final : public Stream
{
public:
    // On the default output, or on the output node `target`.
    Floor(std::vector<float> clip, const std::string &latency, int channels = 1, const char *target = nullptr)
        : _clip(std::move(clip))
        , _playing(_clip.size())
        , _channels(std::uint32_t(channels))
    {
        pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
            "Playback", PW_KEY_MEDIA_ROLE, "Game", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
        if (target)
            pw_properties_set(properties, PW_KEY_TARGET_OBJECT, target);
        begin("output_latency-floor", PW_DIRECTION_OUTPUT, properties, channels);
    }
    ~Floor() override { end(); }
    void trigger() { _trigger = true; }
    // Paused, the stream leaves the graph as the program's does when it rests.
    using Stream::setActive;

private:
    void process() override
    {
        pw_buffer *buffer = pw_stream_dequeue_buffer(_stream);
        if (!buffer)
            return;
        spa_data &data = buffer->buffer->datas[0];
        auto *out = static_cast<float *>(data.data);
        const std::uint32_t frameBytes = sizeof(float) * _channels;
        std::uint32_t n = data.maxsize / frameBytes;
        if (buffer->requested > 0 && buffer->requested < n)
            n = std::uint32_t(buffer->requested);
        if (_trigger.exchange(false))
            _playing = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const float x = _playing < _clip.size() ? _clip[_playing++] : 0.0f;
            for (std::uint32_t c = 0; c < _channels; ++c)
                out[i * _channels + c] = x;
        }
        data.chunk->offset = 0;
        data.chunk->stride = int(frameBytes);
        data.chunk->size = n * frameBytes;
        pw_stream_queue_buffer(_stream, buffer);
    }

    std::vector<float> _clip;
    std::size_t _playing;
    std::uint32_t _channels;
    std::atomic<bool> _trigger{false};
};

} // namespace PipeWireProbe
