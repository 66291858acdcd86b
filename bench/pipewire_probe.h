#pragma once

// Native PipeWire probes for bench/output_latency: a recorder of the default output's monitor
// (a capture stream with stream.capture.sink) that timestamps each sample by the graph's own
// clock, and the native floor: a playback pw_stream at the app's node.latency, writing silence
// until triggered. The pulse-protocol recorder adds its own buffering on PipeWire, which would
// hide a few milliseconds either way.
//
// The recorder asks for the same node.latency as the stream under test: the graph runs at the
// smallest quantum any node asks for, so a recorder asking for less would set the pace of what
// it measures. It reads the quantum the driver actually runs at in every cycle, so a benchmark
// can print it.

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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
            e.io_changed = [](void *data, std::uint32_t id, void *area, std::uint32_t size) {
                if (id == SPA_IO_Position)
                    static_cast<Stream *>(data)->_position.store(
                        size >= sizeof(spa_io_position) ? static_cast<spa_io_position *>(area) : nullptr);
            };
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
    // The driver's position, written by the graph each cycle: its clock's start of this cycle
    // (CLOCK_MONOTONIC, the steady clock's own) and its quantum.
    std::atomic<spa_io_position *> _position{nullptr};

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
    // `latency` is the node.latency of the stream under test.
    Recorder(const std::string &latency, const char *target = nullptr, bool monitor = true)
    {
        pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
            "Capture", PW_KEY_STREAM_CAPTURE_SINK, monitor ? "true" : "false", PW_KEY_NODE_LATENCY,
            latency.c_str(), nullptr);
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
    // The smallest and largest quantum the driver ran at since the last call (0, 0: no cycle).
    std::pair<std::uint32_t, std::uint32_t> takeQuantum()
    {
        std::lock_guard lock(_mutex);
        const auto seen = std::pair(_quantumMin, _quantumMax);
        _quantumMin = _quantumMax = 0;
        return seen;
    }

private:
    // A benchmark's recorder, not the product: it may take a lock on PipeWire's thread.
    //
    // A cycle's first sample is stamped with the driver's start of that cycle: the moment the
    // graph took what every node had for it. Stamping the cycle's last sample with the time this
    // callback ran (as this recorder once did) put every sample about one quantum early, since
    // the callback runs just after the cycle started, not after it ended.
    void process() override
    {
        using namespace std::chrono;
        const spa_io_position *position = _position.load();
        const auto cycleStart
            = position ? steady_clock::time_point(nanoseconds(position->clock.nsec)) : steady_clock::now();
        const auto quantum = position ? std::uint32_t(position->clock.duration) : 0u;
        pw_buffer *buffer = pw_stream_dequeue_buffer(_stream);
        if (!buffer)
            return;
        const spa_data &data = buffer->buffer->datas[0];
        const auto *samples = static_cast<const float *>(data.data);
        const int n = samples ? int(data.chunk->size / sizeof(float)) : 0;
        {
            std::lock_guard lock(_mutex);
            if (quantum) {
                _quantumMin = _quantumMin ? std::min(_quantumMin, quantum) : quantum;
                _quantumMax = std::max(_quantumMax, quantum);
            }
            if (_capturing)
                _captured.insert(_captured.end(), samples, samples + n);
            if (_armed) {
                for (int i = 0; i < n; ++i) {
                    if (std::abs(samples[i]) > _threshold) {
                        _found = cycleStart + microseconds(std::int64_t(i) * 1'000'000 / rate);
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
    std::uint32_t _quantumMin = 0;
    std::uint32_t _quantumMax = 0;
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
