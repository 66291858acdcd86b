// The microphone for calls through a real sound server (run it inside tests/harness/with-pulse
// or tests/harness/with-pipewire; bench/call_latency.sh does both).
//
// The program's own parts as the app runs them: the playback service over the application's
// engine, and the call microphone over a tap of its mix. A fake microphone of the benchmark's
// own ("fake_mic", the default input) plays silence until triggered. Figures, each from pairs of
// recorders armed together at one trigger, so the two sides of a pair see the same moment:
// - clip trigger → first loud sample on the speakers (the local output) and on the
//   "Blorptastic Microphone";
// - fake microphone trigger → first loud sample on the fake microphone itself and on the
//   "Blorptastic Microphone": the difference is the pass-through delay;
// - a 60 s sine said into the fake microphone, recorded at once from the "Blorptastic
//   Microphone" and from a plain loopback of the fake microphone into an output of its own
//   (module-loopback, 20 ms): dropouts the machine causes show in both.
// On PipeWire the recorders are native capture streams; on PulseAudio, record streams with 1 ms
// fragments. Prints figures; never fails on speed.

#include "bench_audio.h"
#include "bench_summary.h"
#include "core/audio/audio_service.h"
#include "core/audio/call_microphone.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/pipewire/pipewire_call_microphone.h"
#include "glitches.h"
#include "latency_figures.h"
#include "pipewire_probe.h"
#include "program_audio.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace blorp;
using namespace std::chrono;

namespace {

using BenchAudio::rate;
using BenchAudio::waitMs;
using BenchAudio::wavFile;
using namespace LatencyFigures;
constexpr int triggers = 60;
// The clip reaches the call at the default call volume (half), so a lower threshold than the
// output's benchmark.
constexpr float threshold = 0.05f;
constexpr milliseconds sustainedLength(60000);
const char *const fakeMic = "fake_mic";
// The call microphone's node.latency, and so the fake microphone's and the recorders': none of
// them may ask the graph for a smaller quantum than what is measured runs at.
const char *const callLatency = "256/48000";

bool waitFor(const std::function<bool()> &condition, milliseconds timeout)
{
    const auto end = steady_clock::now() + timeout;
    while (!condition()) {
        if (steady_clock::now() > end)
            return false;
        waitMs(20);
    }
    return true;
}

QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Loud from its first sample: a 1 kHz square.
std::vector<float> onsetClip(milliseconds length)
{
    std::vector<float> samples(std::size_t(length.count() * rate / 1000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i / 24) % 2 ? 0.8f : -0.8f;
    return samples;
}

std::vector<float> sineClip(milliseconds length)
{
    std::vector<float> samples(std::size_t(length.count() * rate / 1000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / rate));
    return samples;
}

// Reads a PulseAudio source in 1 ms blocks.
class PulseEar final : public Ear
{
public:
    explicit PulseEar(const char *source)
    {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = rate / 1000 * sizeof(float);
        int error = 0;
        _pa = pa_simple_new(
            nullptr, "call_latency", PA_STREAM_RECORD, source, "ear", &spec, nullptr, &attr, &error);
        if (!_pa) {
            std::fprintf(stderr, "call_latency: cannot record %s: %s\n", source, pa_strerror(error));
            std::exit(1);
        }
        _thread = std::thread([this] { run(); });
    }
    ~PulseEar() override
    {
        _stop = true;
        _thread.join();
        pa_simple_free(_pa);
    }

    void arm() override
    {
        std::lock_guard lock(_mutex);
        _found.reset();
        _armed = true;
    }
    std::optional<steady_clock::time_point> wait(milliseconds timeout) override
    {
        std::unique_lock lock(_mutex);
        _cv.wait_for(lock, timeout, [this] { return _found.has_value(); });
        _armed = false;
        return _found;
    }
    void startCapture() override
    {
        std::lock_guard lock(_mutex);
        _captured.clear();
        _capturing = true;
    }
    std::vector<std::int16_t> stopCapture() override
    {
        std::lock_guard lock(_mutex);
        _capturing = false;
        return toInt16(_captured);
    }

private:
    void run()
    {
        float block[rate / 1000];
        while (!_stop) {
            int error = 0;
            if (pa_simple_read(_pa, block, sizeof block, &error) < 0)
                return;
            const auto now = steady_clock::now();
            std::lock_guard lock(_mutex);
            if (_capturing)
                _captured.insert(_captured.end(), std::begin(block), std::end(block));
            if (!_armed)
                continue;
            for (int i = 0; i < int(std::size(block)); ++i) {
                if (std::abs(block[i]) > threshold) {
                    _found = now - microseconds((int(std::size(block)) - i) * 1'000'000 / rate);
                    _armed = false;
                    _cv.notify_all();
                    break;
                }
            }
        }
    }

    pa_simple *_pa = nullptr;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _armed = false;
    bool _capturing = false;
    std::vector<float> _captured;
    std::optional<steady_clock::time_point> _found;
};

// The fake microphone: silence until play() starts a clip from its beginning.
class FakeMicrophone
{
public:
    virtual ~FakeMicrophone() = default;
    void play(const std::vector<float> *clip) { _next.store(clip); }

protected:
    // Fills `out` with the clip playing, else silence; on the stream's own thread.
    void fill(float *out, std::size_t frames)
    {
        if (const std::vector<float> *next = _next.exchange(nullptr)) {
            _clip = next;
            _at = 0;
        }
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = _clip && _at < _clip->size() ? (*_clip)[_at++] : 0.0f;
    }

private:
    std::atomic<const std::vector<float> *> _next{nullptr};
    const std::vector<float> *_clip = nullptr;
    std::size_t _at = 0;
};

// On PipeWire: an Audio/Source node of ours, at the call microphone's node.latency.
class PipeWireMicrophone final : public FakeMicrophone
{
public:
    PipeWireMicrophone()
    {
        PipeWireProbe::initOnce();
        _loop = pw_thread_loop_new("fake microphone", nullptr);
        pw_thread_loop_start(_loop);
        pw_thread_loop_lock(_loop);
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = [](void *data) { static_cast<PipeWireMicrophone *>(data)->process(); };
            return e;
        }();
        _stream = pw_stream_new_simple(pw_thread_loop_get_loop(_loop), "Fake microphone",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, "Audio/Source",
                PW_KEY_NODE_NAME, fakeMic, PW_KEY_NODE_DESCRIPTION, "Fake microphone", PW_KEY_NODE_LATENCY,
                callLatency, nullptr),
            &events, this);
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = rate;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod *params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        pw_stream_connect(_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), params, 1);
        pw_thread_loop_unlock(_loop);
    }
    ~PipeWireMicrophone() override
    {
        pw_thread_loop_lock(_loop);
        pw_stream_destroy(_stream);
        pw_thread_loop_unlock(_loop);
        pw_thread_loop_stop(_loop);
        pw_thread_loop_destroy(_loop);
    }

private:
    void process()
    {
        pw_buffer *buffer = pw_stream_dequeue_buffer(_stream);
        if (!buffer)
            return;
        spa_data &data = buffer->buffer->datas[0];
        if (!data.data) {
            pw_stream_queue_buffer(_stream, buffer);
            return;
        }
        std::size_t frames = data.maxsize / sizeof(float);
        if (buffer->requested)
            frames = std::min<std::size_t>(frames, buffer->requested);
        fill(static_cast<float *>(data.data), frames);
        data.chunk->offset = 0;
        data.chunk->stride = sizeof(float);
        data.chunk->size = std::uint32_t(frames * sizeof(float));
        pw_stream_queue_buffer(_stream, buffer);
    }

    pw_thread_loop *_loop = nullptr;
    pw_stream *_stream = nullptr;
};

// On PulseAudio: an output of its own whose monitor is remapped to an input, fed by a stream
// with a 20 ms buffer in 1 ms blocks (its own delay is measured beside ours, and a busy machine
// does not starve it).
class PulseMicrophone final : public FakeMicrophone
{
public:
    PulseMicrophone()
    {
        _modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
            QStringLiteral("sink_name=fake_mic_sink"), QStringLiteral("rate=48000"),
            QStringLiteral("channels=1")});
        _modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
            QStringLiteral("source_name=%1").arg(QLatin1String(fakeMic)),
            QStringLiteral("master=fake_mic_sink.monitor"), QStringLiteral("channels=1"),
            QStringLiteral("source_properties=device.description=Fake")});
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(rate / 50 * sizeof(float));
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        int error = 0;
        _pa = pa_simple_new(nullptr, "call_latency", PA_STREAM_PLAYBACK, "fake_mic_sink", "fake microphone",
            &spec, nullptr, &attr, &error);
        if (!_pa) {
            std::fprintf(stderr, "call_latency: cannot play: %s\n", pa_strerror(error));
            std::exit(1);
        }
        _thread = std::thread([this] { run(); });
    }
    ~PulseMicrophone() override
    {
        _stop = true;
        _thread.join();
        pa_simple_free(_pa);
        for (const QString &module : _modules)
            pactl({QStringLiteral("unload-module"), module});
    }

private:
    void run()
    {
        float block[rate / 1000];
        while (!_stop) {
            fill(block, std::size(block));
            int error = 0;
            if (pa_simple_write(_pa, block, sizeof block, &error) < 0)
                return;
        }
    }

    QStringList _modules;
    pa_simple *_pa = nullptr;
    std::thread _thread;
    std::atomic<bool> _stop{false};
};

struct Pair
{
    Figures first, second, difference;
};

// Triggers `triggers` times, 250 ms apart (plus up to 100 ms at random); with `alternate`, every
// other gap is 1.4 s, longer than the engine's idle pause, so those triggers also wake the
// output. Both ears are armed at each trigger.
Pair measure(Ear &first, Ear &second, const std::function<void()> &trigger, bool alternate)
{
    Pair all;
    std::mt19937 random(7);
    // One trigger first, not counted: a fresh recording stream delivers its first second late.
    first.arm();
    second.arm();
    trigger();
    first.wait(1500ms);
    second.wait(1500ms);
    first.takeQuantum();
    second.takeQuantum();
    for (int i = 0; i < triggers; ++i) {
        const bool longer = alternate && i % 2 == 1;
        waitMs(int((longer ? 1400ms : 250ms).count()) + int(random() % 100));
        first.arm();
        second.arm();
        const auto start = steady_clock::now();
        trigger();
        const auto a = first.wait(1000ms);
        const auto b = second.wait(1000ms);
        if (a)
            all.first.values.push_back(duration<double, std::milli>(*a - start).count());
        else
            ++all.first.missed;
        if (b)
            all.second.values.push_back(duration<double, std::milli>(*b - start).count());
        else
            ++all.second.missed;
        if (a && b)
            all.difference.values.push_back(duration<double, std::milli>(*b - *a).count());
    }
    all.first.quantum = first.takeQuantum();
    all.second.quantum = second.takeQuantum();
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    const char *server = argc > 1 ? argv[1] : "sound server";
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8() + "/.config");
    QCoreApplication app(argc, argv);

    AudioSystem &audio = programAudio();
    AudioService &service = AudioService::instance();
    bool ready = false;
    auto setup = [&]() -> QCoro::Task<> {
        co_await service.init();
        co_await service.loadFromBytes(QStringLiteral("assets/onset.wav"), wavFile(onsetClip(60ms)));
        // Decoded before the first trigger, as the catalogue is long before anyone presses.
        co_await service.play(QStringLiteral("assets/onset.wav"));
        service.stop();
        ready = true;
    };
    auto running = setup();
    while (!ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    MixerEngine &engine = audio.engine();
    if (engine.isSilent()) {
        std::fprintf(stderr, "call_latency: no output on %s\n", server);
        return 1;
    }
    const bool native = engine.server() == SoundServer::PipeWire;

    // What the fake microphone says; it reads them until it goes, so they outlive it.
    const std::vector<float> onset = onsetClip(50ms);
    const std::vector<float> sine = sineClip(sustainedLength);
    std::unique_ptr<FakeMicrophone> microphone;
    if (native)
        microphone = std::make_unique<PipeWireMicrophone>();
    else
        microphone = std::make_unique<PulseMicrophone>();
    if (!waitFor(
            [] {
                return pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                    .contains(QLatin1String(fakeMic));
            },
            5000ms)) {
        std::fprintf(stderr, "call_latency: the fake microphone did not appear\n");
        return 1;
    }
    pactl({QStringLiteral("set-default-source"), QLatin1String(fakeMic)});

    CallMicrophone &call = audio.callMicrophone();
    call.setOn(true, false);
    if (!waitFor([&] { return call.isCreated(); }, 5000ms)) {
        std::fprintf(stderr, "call_latency: no call microphone on %s\n", server);
        return 1;
    }
    const char *virtualMic = PipeWireCallMicrophone::nodeName; // the same name on both servers
    const auto newEar = [native](const char *target, bool monitor) -> std::unique_ptr<Ear> {
        if (native)
            return std::make_unique<PipeWireEar>(threshold, callLatency, target, monitor);
        const QByteArray source = monitor ? QByteArray(target) + ".monitor" : QByteArray(target);
        return std::make_unique<PulseEar>(source.constData());
    };
    waitMs(1500);

    Pair clips;
    {
        auto speakers = newEar("speakers", true);
        auto inCall = newEar(virtualMic, false);
        waitMs(500);
        clips = measure(
            *speakers, *inCall, [&] { service.play(QStringLiteral("assets/onset.wav")); }, true);
    }
    Pair voice;
    {
        auto atMicrophone = newEar(fakeMic, false);
        auto inCall = newEar(virtualMic, false);
        waitMs(500);
        voice = measure(
            *atMicrophone, *inCall, [&] { microphone->play(&onset); }, false);
    }

    // 60 s of sine into the fake microphone, recorded at once from the call and from a plain
    // loopback.
    const QString loopSink = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
        QStringLiteral("sink_name=loop_sink"), QStringLiteral("rate=48000"), QStringLiteral("channels=1")});
    const QString loopback = pactl({QStringLiteral("load-module"), QStringLiteral("module-loopback"),
        QStringLiteral("source=%1").arg(QLatin1String(fakeMic)), QStringLiteral("sink=loop_sink"),
        QStringLiteral("latency_msec=20"), QStringLiteral("source_dont_move=true"),
        QStringLiteral("sink_dont_move=true")});
    Glitches inCall;
    Glitches plain;
    {
        auto callEar = newEar(virtualMic, false);
        auto loopEar = newEar("loop_sink", true);
        waitMs(1500);
        callEar->startCapture();
        loopEar->startCapture();
        microphone->play(&sine);
        waitMs(int(sustainedLength.count()) + 500);
        inCall = findGlitches(callEar->stopCapture());
        plain = findGlitches(loopEar->stopCapture());
    }
    pactl({QStringLiteral("unload-module"), loopback});
    pactl({QStringLiteral("unload-module"), loopSink});
    call.shutDown();

    std::printf("%s (%s), microphone for calls: first loud sample recorded (%s recorders, pairs armed "
                "together)\n",
        server, native ? "native PipeWire nodes" : "PulseAudio modules",
        native ? "native PipeWire" : "PulseAudio");
    printLatency("clip trigger → local output (half wake the output)", clips.first, 52);
    printLatency("clip trigger → Blorptastic Microphone", clips.second, 52);
    printLatency("  call after the local output, same trigger", clips.difference, 52);
    printLatency("fake microphone trigger → fake microphone", voice.first, 52);
    printLatency("fake microphone trigger → Blorptastic Microphone", voice.second, 52);
    printLatency("  pass-through (call after the microphone)", voice.difference, 52);
    std::printf(
        "  recorded %d s sine said into the microphone: Blorptastic Microphone %d dropouts, %d clicks; "
        "a plain loopback (20 ms) %d dropouts, %d clicks\n",
        int(sustainedLength.count() / 1000), inCall.dropouts, inCall.clicks, plain.dropouts, plain.clicks);

    std::string name = std::string(server) + " call microphone";
    if (clips.second.quantum.first)
        name += " (quantum " + std::to_string(clips.second.quantum.first) + ")";
    const auto row
        = [&](const char *what, double value, double reference, const char *referenceName, const char *goal) {
              BenchSummary::add(name + ": " + what, value, "ms", reference, referenceName, goal);
          };
    row("clip → call p50", clips.second.percentile(50), clips.first.percentile(50), "local output",
        native ? "<= 10" : "<= 20");
    // The recorder's own reading of a sound it knows the start of: about half a quantum on
    // PipeWire, never below zero.
    row("fake microphone, its own reference p50", voice.first.percentile(50), NAN, "", "-");
    row("microphone → call p50", voice.difference.percentile(50), NAN, "", native ? "<= 20" : "<= 40");
    BenchSummary::add(
        name + ": 60 s sine dropouts", inCall.dropouts, "", plain.dropouts, "plain loopback", "<= ref");
    return 0;
}
