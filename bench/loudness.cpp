// Loudness through a real sound server (run it inside tests/harness/with-pulse or
// tests/harness/with-pipewire; bench/loudness.sh does both).
//
// The program's own parts as the app runs them: the application's engine and the call
// microphone over a tap of its mix (without the real microphone, so the call carries the clips
// alone). Every built-in clip is played once with "Even loudness" off and once with it on,
// recorded from the speakers' monitor (both sides) and from "Blorptastic Microphone" (its first
// 8 s: all of every clip but the minute-long drone), and measured with libebur128 as the
// program measures clips. Prints, per server: the spread (max − min, p5–p95)
// of the clips' momentary loudness on the speakers off and on and in the call, the loudest
// sample of each; trigger → first loud sample on the speakers with the switch on beside off,
// alternating in the same run. Prints figures; never fails on speed.

#include "core/audio/engine/loudness.h"
#include "core/audio/call_microphone.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/pipewire/pipewire_call_microphone.h"
#include "core/catalogue/asset_reader.h"
#include "core/catalogue/builtin_clips.h"
#include "latency_figures.h"

#include "bench_audio.h"
#include "program_audio.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace blorp;
using namespace std::chrono;
using BenchAudio::rate;
using BenchAudio::waitMs;

namespace {

constexpr int latencyTriggers = 40;
constexpr float onsetThreshold = 0.02f;

// Records a source in 1 ms blocks, each stamped with when it arrived.
class Recorder
{
public:
    Recorder(const QByteArray &source, int channels)
        : _channels(std::size_t(channels))
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, std::uint8_t(channels)};
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(rate / 1000 * sizeof(float) * _channels);
        int error = 0;
        _pa = pa_simple_new(
            nullptr, "loudness", PA_STREAM_RECORD, source.constData(), "ear", &spec, nullptr, &attr, &error);
        if (!_pa) {
            std::fprintf(stderr, "loudness: cannot record %s: %s\n", source.constData(), pa_strerror(error));
            std::exit(1);
        }
        _thread = std::thread([this] { run(); });
    }
    ~Recorder()
    {
        _stop = true;
        _thread.join();
        pa_simple_free(_pa);
    }
    void start()
    {
        std::lock_guard lock(_mutex);
        _samples.clear();
        _stamps.clear();
    }
    std::size_t channels() const { return _channels; }
    std::vector<float> samples()
    {
        std::lock_guard lock(_mutex);
        return _samples;
    }
    // When the first sample above `threshold` arrived after `after`, if one did.
    std::optional<steady_clock::time_point> firstLoud(steady_clock::time_point after, float threshold)
    {
        std::lock_guard lock(_mutex);
        constexpr std::size_t block = rate / 1000;
        for (std::size_t b = 0; b < _stamps.size(); ++b) {
            for (std::size_t i = 0; i < block; ++i) {
                const auto at = _stamps[b] - microseconds((block - i) * 1'000'000 / rate);
                if (at >= after && std::abs(_samples[(b * block + i) * _channels]) > threshold)
                    return at;
            }
        }
        return std::nullopt;
    }

private:
    void run()
    {
        std::vector<float> block(rate / 1000 * _channels);
        while (!_stop) {
            int error = 0;
            if (pa_simple_read(_pa, block.data(), block.size() * sizeof(float), &error) < 0)
                return;
            const auto now = steady_clock::now();
            std::lock_guard lock(_mutex);
            _samples.insert(_samples.end(), block.begin(), block.end());
            _stamps.push_back(now);
        }
    }

    std::size_t _channels;
    pa_simple *_pa = nullptr;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::vector<float> _samples;
    std::vector<steady_clock::time_point> _stamps;
};

struct Heard
{
    double momentary;
    float peak;
};

// Measured as the program measures a clip: the speakers' two sides as they are, the call mono.
Heard measure(const std::vector<float> &samples, std::size_t channels)
{
    float peak = 0;
    for (float x : samples)
        peak = std::max(peak, std::abs(x));
    return {
        LoudnessMeter::momentaryMax(samples.data(), samples.size() / channels, int(channels), false), peak};
}

void printSpread(const char *what, std::vector<Heard> heard)
{
    std::vector<double> levels;
    float peak = 0;
    for (const Heard &h : heard) {
        levels.push_back(h.momentary);
        peak = std::max(peak, h.peak);
    }
    std::sort(levels.begin(), levels.end());
    const auto at = [&](double q) { return levels[std::size_t(std::lround(q * double(levels.size() - 1)))]; };
    std::printf("  %-34s spread %5.1f LU (%.1f to %.1f LUFS), p5–p95 %4.1f LU; loudest sample %.1f dBFS\n",
        what, levels.back() - levels.front(), levels.front(), levels.back(), at(0.95) - at(0.05),
        20 * std::log10(std::max(peak, 1e-9f)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const char *server = argc > 1 ? argv[1] : "sound server";
    MixerEngine &engine = programAudio().engine();
    QCoro::waitFor(engine.start());
    if (engine.isSilent()) {
        std::fprintf(stderr, "loudness: no sound server\n");
        return 1;
    }
    std::vector<AudioEngine::Source> clips;
    for (const QString &name : builtinClipNames()) {
        const QString path = AssetReader::pathOf(name);
        clips.push_back(QCoro::waitFor(engine.load(path, *AssetReader::read(path))));
    }
    const std::vector<float> onset = [] {
        std::vector<float> samples(rate / 4);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = (i / 24) % 2 ? 0.8f : -0.8f;
        return samples;
    }();
    const AudioEngine::Source onsetClip
        = QCoro::waitFor(engine.load(QStringLiteral("assets/onset.wav"), BenchAudio::wavFile(onset)));

    CallMicrophone &call = programAudio().callMicrophone();
    call.setIncludeMicrophone(false);
    call.setOn(true, false);
    for (int i = 0; i < 250 && !call.isCreated(); ++i)
        waitMs(20);
    if (!call.isCreated()) {
        std::fprintf(stderr, "loudness: no call microphone on %s\n", server);
        return 1;
    }
    waitMs(1500);
    Recorder speakers("speakers.monitor", 2);
    Recorder inCall(PipeWireCallMicrophone::nodeName, 1); // the same name on both servers
    waitMs(500);

    std::vector<Heard> off, on, callOff, callOn;
    for (const bool even : {false, true}) {
        engine.setEvenLoudness(even);
        for (const AudioEngine::Source clip : clips) {
            speakers.start();
            inCall.start();
            const AudioEngine::Voice voice = QCoro::waitFor(engine.play(clip));
            const int playMs
                = int(std::min<std::int64_t>(duration_cast<milliseconds>(engine.length(clip)).count(), 8000));
            waitMs(playMs + 300);
            engine.stop(voice);
            (even ? on : off).push_back(measure(speakers.samples(), 2));
            (even ? callOn : callOff).push_back(measure(inCall.samples(), 1));
            waitMs(100);
        }
    }
    std::printf("%s, %zu clips, each recorded for its first 8 s at most:\n", server, clips.size());
    printSpread("speakers, \"Even loudness\" off", off);
    printSpread("speakers, \"Even loudness\" on", on);
    printSpread("call, switch off", callOff);
    printSpread("call, switch on", callOn);

    // Trigger → ear, the switch alternating so both meet the machine alike.
    LatencyFigures::Figures latency[2];
    for (int i = 0; i < 2 * latencyTriggers; ++i) {
        const bool even = i % 2 == 1;
        engine.setEvenLoudness(even);
        speakers.start();
        waitMs(300);
        const auto trigger = steady_clock::now();
        const AudioEngine::Voice voice = QCoro::waitFor(engine.play(onsetClip));
        waitMs(400);
        engine.stop(voice);
        if (const auto heard = speakers.firstLoud(trigger, onsetThreshold))
            latency[even].values.push_back(duration<double, std::milli>(*heard - trigger).count());
        else
            ++latency[even].missed;
        waitMs(200 + 37 * (i % 7));
    }
    LatencyFigures::printLatency("trigger → speakers, \"Even loudness\" off", latency[0], 44);
    LatencyFigures::printLatency("trigger → speakers, \"Even loudness\" on", latency[1], 44);
    call.shutDown();
    return 0;
}
