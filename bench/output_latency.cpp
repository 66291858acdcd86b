// Trigger → first sample at the output, through a real sound server (run it inside
// tests/harness/with-pulse or tests/harness/with-pipewire; bench/output_latency.sh does both).
//
// A loud-onset clip is triggered many times while the default output's monitor is recorded (on
// PipeWire by a native capture stream, on PulseAudio by a record stream); the time from the play
// request to the first loud sample recorded is one measurement. Beside it, the floors, measured
// the same way by the same recorder: a PulseAudio-protocol stream with a 5 ms buffer, and on
// PipeWire a native pw_stream at the program's node.latency, each writing silence until
// triggered. Then triggers after 6 s idle; glitches: a sine played whole and cut, and 60 s of sine
// in six 10 s stretches played at the same time by the program on the default output and by a
// plain stream at the same latency on the other output, each recorded from its own output (so
// that dropouts the machine itself causes are told apart from ours: its stalls fall on both); the
// program's CPU while idle and while a clip plays; its resident memory. Prints
// figures; never fails on speed.

#include "bench_audio.h"
#include "bench_summary.h"
#include "core/audio/audio_service.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/mix/mixer.h"
#include "core/audio/pipewire/pipewire_output.h"
#include "glitches.h"
#include "latency_figures.h"
#include "pipewire_probe.h"
#include "program_audio.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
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
constexpr int triggers = 120; // so that p99 is not simply the slowest one
constexpr float threshold = 0.1f;
constexpr milliseconds sustainedLength(60000);
constexpr int sustainedStretches = 6;
constexpr milliseconds stretchLength = sustainedLength / sustainedStretches;
constexpr int idleTriggers = 10; // after 6 s of idle each
// The program's stream buffer on PulseAudio, for the plain stream beside it.
constexpr int streamBufferFrames = 256;
// The plain stream of the dropout comparison plays on the harness's second output.
constexpr const char *otherOutput = "headset";
// The playback service asks the engine for the position this often, playing or not.
constexpr int positionPollsPerSecond = 20; // its 50 ms timer

// A burst that is loud from its first sample, then a short tail.
std::vector<std::int16_t> onsetClip(milliseconds length)
{
    std::vector<std::int16_t> samples(std::size_t(length.count() * rate / 1000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t((i / 24) % 2 ? 26000 : -26000); // 1 kHz square
    return samples;
}

// A 1 kHz sine at half scale, whole cycles, so its own start and end are smooth.
std::vector<std::int16_t> sineClip(milliseconds length)
{
    std::vector<std::int16_t> samples(std::size_t(length.count() * rate / 1000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(16384 * std::sin(2 * M_PI * 1000.0 * double(i) / rate));
    return samples;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads the monitor in 1 ms blocks; when armed, notes when the first loud sample arrived.
class Monitor final : public Ear
{
public:
    explicit Monitor(const char *source)
    {
        pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = rate / 1000 * 2;
        int error = 0;
        _pa = pa_simple_new(
            nullptr, "output_latency", PA_STREAM_RECORD, source, "monitor", &spec, nullptr, &attr, &error);
        if (!_pa) {
            std::fprintf(stderr, "output_latency: cannot record %s: %s\n", source, pa_strerror(error));
            std::exit(1);
        }
        _thread = std::thread([this] { run(); });
    }
    ~Monitor() override
    {
        _stop = true;
        _thread.join();
        pa_simple_free(_pa);
    }

    void arm() override { _found.reset(), _armed = true; }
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
        return std::move(_captured);
    }
    std::optional<steady_clock::time_point> wait(milliseconds timeout) override
    {
        std::unique_lock lock(_mutex);
        _cv.wait_for(lock, timeout, [this] { return _found.has_value(); });
        _armed = false;
        return _found;
    }

private:
    void run()
    {
        std::int16_t block[rate / 1000];
        while (!_stop) {
            int error = 0;
            if (pa_simple_read(_pa, block, sizeof block, &error) < 0)
                return;
            const auto now = steady_clock::now();
            if (_capturing) {
                std::lock_guard lock(_mutex);
                _captured.insert(_captured.end(), std::begin(block), std::end(block));
            }
            if (!_armed)
                continue;
            for (int i = 0; i < int(std::size(block)); ++i) {
                if (std::abs(block[i]) > threshold * 32768) {
                    std::lock_guard lock(_mutex);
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
    std::atomic<bool> _armed{false};
    std::atomic<bool> _capturing{false};
    std::vector<std::int16_t> _captured;
    std::mutex _mutex;
    std::condition_variable _cv;
    std::optional<steady_clock::time_point> _found;
};

// The floor: a stream with a 5 ms buffer, fed silence 1 ms at a time until triggered.
class FloorStream
{
public:
    explicit FloorStream(std::vector<std::int16_t> clip = onsetClip(50ms), int bufferFrames = rate / 200,
        const char *device = nullptr)
        : _clip(std::move(clip))
    {
        pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(bufferFrames * 2);
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        int error = 0;
        _pa = pa_simple_new(
            nullptr, "output_latency", PA_STREAM_PLAYBACK, device, "floor", &spec, nullptr, &attr, &error);
        if (!_pa) {
            std::fprintf(stderr, "output_latency: cannot play: %s\n", pa_strerror(error));
            std::exit(1);
        }
        _thread = std::thread([this] { run(); });
    }
    ~FloorStream()
    {
        _stop = true;
        _thread.join();
        pa_simple_free(_pa);
    }
    void trigger() { _trigger = true; }

private:
    void run()
    {
        std::vector<std::int16_t> silence(rate / 1000);
        std::size_t playing = _clip.size();
        while (!_stop) {
            if (_trigger.exchange(false))
                playing = 0;
            const std::int16_t *data = silence.data();
            if (playing < _clip.size()) {
                data = _clip.data() + playing;
                playing += silence.size();
            }
            int error = 0;
            if (pa_simple_write(_pa, data, silence.size() * 2, &error) < 0)
                return;
        }
    }

    std::vector<std::int16_t> _clip;
    pa_simple *_pa = nullptr;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _trigger{false};
};

// Triggers `count` times, `gap` apart (plus up to 100 ms at random); with `alternate`, every
// other gap is 1.4 s instead, longer than the engine's idle pause, so those triggers also wake
// the output; `woke`, when given, gets those triggers' figures as well.
Figures measure(Ear &monitor, const std::function<void()> &trigger, bool alternate, int count = triggers,
    milliseconds gap = 250ms, Figures *woke = nullptr)
{
    Figures all;
    std::mt19937 random(7);
    // One trigger first, not counted: a freshly opened recording stream delivers its first
    // second late (seen for the floor stream as much as for ours).
    monitor.arm();
    trigger();
    monitor.wait(1500ms);
    monitor.takeQuantum();
    for (int i = 0; i < count; ++i) {
        const bool longer = alternate && i % 2 == 1;
        waitMs(int((longer ? 1400ms : gap).count()) + int(random() % 100));
        monitor.arm();
        const auto start = steady_clock::now();
        trigger();
        const auto found = monitor.wait(1000ms);
        if (!found) {
            ++all.missed;
            if (longer && woke)
                ++woke->missed;
            continue;
        }
        const double ms = duration<double, std::milli>(*found - start).count();
        all.values.push_back(ms);
        if (longer && woke)
            woke->values.push_back(ms);
    }
    all.quantum = monitor.takeQuantum();
    if (woke)
        woke->quantum = all.quantum;
    return all;
}

// Times any thread of this process went to sleep and was woken since it started, all threads
// summed (voluntary context switches): an idle program's wake-ups.
long long wakeUps()
{
    long long total = 0;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
    }
    return total;
}

double cpuPercent(milliseconds span)
{
    const double before = cpuSeconds();
    const auto start = steady_clock::now();
    waitMs(int(span.count()));
    return 100.0 * (cpuSeconds() - before) / duration<double>(steady_clock::now() - start).count();
}

// Playing: five 3 s windows, each inside a fresh start of a 4 s sound; sorted, for the median
// and the range, since a single window on a shared machine is easily off by a few points.
Figures playingCpu(const std::function<void()> &start)
{
    Figures playing;
    for (int i = 0; i < 5; ++i) {
        start();
        waitMs(200);
        playing.values.push_back(cpuPercent(3000ms));
        waitMs(900);
    }
    std::sort(playing.values.begin(), playing.values.end());
    return playing;
}

std::vector<float> toFloat(const std::vector<std::int16_t> &samples)
{
    std::vector<float> out;
    out.reserve(samples.size());
    for (std::int16_t x : samples)
        out.push_back(float(x) / 32768.0f);
    return out;
}

double residentMegabytes()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return NAN;
    char line[256];
    double kb = NAN;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1)
            break;
    std::fclose(status);
    return kb / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *server = argc > 1 ? argv[1] : "sound server";
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8() + "/.config");
    QCoreApplication app(argc, argv);
    MixerEngine &engine = programAudio().engine();

    AudioService &service = AudioService::instance();
    bool ready = false;
    auto setup = [&]() -> QCoro::Task<> {
        co_await service.init();
        co_await service.loadFromBytes(QStringLiteral("assets/onset.wav"), wavFile(onsetClip(60ms)));
        co_await service.loadFromBytes(QStringLiteral("assets/long.wav"), wavFile(onsetClip(4000ms)));
        co_await service.loadFromBytes(QStringLiteral("assets/sine.wav"), wavFile(sineClip(1000ms)));
        co_await service.loadFromBytes(
            QStringLiteral("assets/sustained.wav"), wavFile(sineClip(stretchLength)));
        // Decoded before the first trigger, as the catalogue is long before anyone presses.
        co_await service.play(QStringLiteral("assets/onset.wav"));
        co_await service.play(QStringLiteral("assets/long.wav"));
        co_await service.play(QStringLiteral("assets/sine.wav"));
        co_await service.play(QStringLiteral("assets/sustained.wav"));
        service.stop();
        ready = true;
    };
    auto running = setup();
    while (!ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (engine.isSilent()) {
        std::fprintf(stderr, "output_latency: no output on %s\n", server);
        return 1;
    }
    const bool native = engine.server() == SoundServer::PipeWire;
    const double resident = residentMegabytes();
    const auto newEar = [native]() -> std::unique_ptr<Ear> {
        if (native)
            return std::make_unique<PipeWireEar>(threshold, PipeWireOutput::latency());
        return std::make_unique<Monitor>("speakers.monitor");
    };
    waitMs(1500); // the program's stream rests: the floors run alone

    Figures pulseFloor;
    Figures nativeFloor;
    {
        auto ear = newEar();
        FloorStream stream;
        waitMs(500);
        pulseFloor = measure(
            *ear, [&] { stream.trigger(); }, false);
    }
    if (native) {
        auto ear = newEar();
        const std::vector<std::int16_t> onset = onsetClip(50ms);
        PipeWireProbe::Floor stream(toFloat(onset), PipeWireOutput::latency());
        waitMs(500);
        nativeFloor = measure(
            *ear, [&] { stream.trigger(); }, false);
    }

    Figures afterIdle;
    Figures app_;
    Figures woke;
    {
        auto ear = newEar();
        waitMs(500);
        app_ = measure(
            *ear, [&] { service.play(QStringLiteral("assets/onset.wav")); }, true, triggers, 250ms, &woke);
        afterIdle = measure(
            *ear, [&] { service.play(QStringLiteral("assets/onset.wav")); }, false, idleTriggers, 6000ms);
    }

    // Glitches: the sine played whole (no dropout, no click), then started and cut by a new
    // start five times at different phases and finally stopped (no click at any cut).
    // Then a long sine from the program, and from a plain stream at the same latency, each
    // recorded whole.
    Glitches whole;
    Glitches cuts;
    std::uint64_t cutUnderruns = 0;
    Glitches sustained;
    Glitches sustainedFloor;
    {
        auto ear = newEar();
        // With the underruns the output reported meanwhile: a click where the server ran dry
        // is the machine's stall, not a cut of ours.
        const auto record = [&](const std::function<void()> &act, std::uint64_t *underruns = nullptr) {
            const std::uint64_t before = engine.outputHealth().dropouts;
            ear->startCapture();
            act();
            const Glitches found = findGlitches(ear->stopCapture());
            if (underruns)
                *underruns = engine.outputHealth().dropouts - before;
            return found;
        };
        waitMs(300);
        whole = record([&] {
            service.play(QStringLiteral("assets/sine.wav"));
            waitMs(1300);
        });
        cuts = record(
            [&] {
                service.play(QStringLiteral("assets/sine.wav"));
                for (int i = 0; i < 5; ++i) {
                    waitMs(137 + 50 * i);
                    service.play(QStringLiteral("assets/sine.wav"));
                }
                waitMs(173);
                service.stop();
                waitMs(300);
            },
            &cutUnderruns);
        // A stretch recorded with nothing found in it makes the figure -1.
        const auto add = [](Glitches &total, Glitches part) {
            if (total.dropouts < 0 || part.dropouts < 0)
                total = {-1, -1};
            else
                total = {total.dropouts + part.dropouts, total.clicks + part.clicks};
        };
        const int stretchMs = int(stretchLength.count()) + 300;
        // The program on the default output and the plain stream on the other one play their
        // stretches at the same time, each recorded from its own output's monitor, so that the
        // machine's stalls fall on both alike; between stretches both rest (the plain stream is
        // paused as the program's output goes inactive).
        const auto together
            = [&](Ear &plainEar, const std::function<void()> &start, const std::function<void(bool)> &rest) {
                  waitMs(300);
                  for (int i = 0; i < sustainedStretches; ++i) {
                      rest(false);
                      ear->startCapture();
                      plainEar.startCapture();
                      service.play(QStringLiteral("assets/sustained.wav"));
                      start();
                      waitMs(stretchMs);
                      add(sustained, findGlitches(ear->stopCapture()));
                      add(sustainedFloor, findGlitches(plainEar.stopCapture()));
                      rest(true);
                      waitMs(1200);
                  }
              };
        if (native) {
            // In the program's own format, two channels.
            PipeWireProbe::Floor plain(
                toFloat(sineClip(stretchLength)), PipeWireOutput::latency(), Mixer::channels, otherOutput);
            plain.setActive(false);
            PipeWireEar plainEar(threshold, PipeWireOutput::latency(), otherOutput);
            together(
                plainEar, [&] { plain.trigger(); }, [&](bool resting) { plain.setActive(!resting); });
        } else {
            FloorStream plain(sineClip(stretchLength), streamBufferFrames, otherOutput);
            Monitor plainEar((std::string(otherOutput) + ".monitor").c_str());
            together(
                plainEar, [&] { plain.trigger(); }, [](bool) {});
        }
    }

    waitMs(1500); // resting by now
    const bool idle = engine.isIdle();
    const long long wokenBefore = wakeUps();
    const auto idleStart = steady_clock::now();
    const double idleCpu = cpuPercent(5000ms);
    const double idleWakeUps
        = double(wakeUps() - wokenBefore) / duration<double>(steady_clock::now() - idleStart).count();
    const Figures playing = playingCpu([&] { service.play(QStringLiteral("assets/long.wav")); });
    // The same windows around a plain stream at the same latency playing a 4 s sine, in this
    // process, so the program's share can be told from what any stream costs on this machine.
    Figures plainPlaying;
    {
        const std::vector<std::int16_t> sine = sineClip(4000ms);
        if (native) {
            PipeWireProbe::Floor stream(toFloat(sine), PipeWireOutput::latency());
            waitMs(300);
            plainPlaying = playingCpu([&] { stream.trigger(); });
        } else {
            FloorStream stream(sine, streamBufferFrames);
            waitMs(300);
            plainPlaying = playingCpu([&] { stream.trigger(); });
        }
    }

    std::printf("%s (%s output), trigger → first sample recorded on the output's monitor (%s recorder)\n",
        server, native ? "native PipeWire" : "PulseAudio", native ? "native PipeWire" : "PulseAudio");
    printLatency("floor: pulse-protocol stream, 5 ms buffer", pulseFloor, 44);
    if (native)
        printLatency(
            ("floor: native pw_stream, node.latency " + PipeWireOutput::latency()).c_str(), nativeFloor, 44);
    printLatency("Blorptastic (half of them wake the output)", app_, 44);
    printLatency("  of which the ones that woke it", woke, 44);
    printLatency("Blorptastic after 6 s idle", afterIdle, 44);
    std::printf("  recorded 1 kHz sine played whole: %d dropouts, %d clicks; cut by 5 new starts and a stop: "
                "%d clicks (the output reported %llu underruns meanwhile)\n",
        whole.dropouts, whole.clicks, cuts.clicks, static_cast<unsigned long long>(cutUnderruns));
    std::printf(
        "  recorded %d s sine in %d stretches, both at once: Blorptastic %d dropouts, %d clicks; a plain %s "
        "at the same latency %d dropouts, %d clicks\n",
        int(sustainedLength.count() / 1000), sustainedStretches, sustained.dropouts, sustained.clicks,
        native ? "pw_stream" : "PulseAudio stream", sustainedFloor.dropouts, sustainedFloor.clicks);
    std::printf(
        "  CPU of one core: idle %.2f %% (output %s), playing median %.2f %% (%.2f–%.2f over 5 windows)\n",
        idleCpu, idle ? "resting" : "running", playing.percentile(50), playing.values.front(),
        playing.values.back());
    std::printf("  idle wake-ups of the whole process: %.1f /s (the position poll alone: %d /s)\n",
        idleWakeUps, positionPollsPerSecond);
    std::printf("  CPU of one core, a plain %s at the same latency playing: median %.2f %% (%.2f–%.2f)\n",
        native ? "pw_stream" : "PulseAudio stream", plainPlaying.percentile(50), plainPlaying.values.front(),
        plainPlaying.values.back());
    std::printf("  resident memory with the four test clips loaded: %.1f MB\n", resident);

    // The summary table's rows; the goals are the program's.
    std::string name = server;
    if (app_.quantum.first)
        name += " (quantum " + std::to_string(app_.quantum.first)
            + (app_.quantum.second != app_.quantum.first ? "–" + std::to_string(app_.quantum.second) : "")
            + ")";
    const Figures &floor = native ? nativeFloor : pulseFloor;
    const std::string floorName = native ? "native pw_stream" : "5 ms stream";
    const auto row = [&](const char *what, double value, const char *unit, double reference,
                         const std::string &referenceName, const char *goal) {
        BenchSummary::add(name + ": " + what, value, unit, reference, referenceName, goal);
    };
    row("trigger → output p50", app_.percentile(50), "ms", floor.percentile(50), floorName,
        native ? "<= 5" : "<= 8");
    row("trigger → output p99", app_.percentile(99), "ms", floor.percentile(99), floorName,
        native ? "<= 10" : "<= 12");
    // What the program adds to what any stream at its latency takes (on PipeWire a quantum of
    // waiting for the next cycle and one through the sink: about 8 ms at 256 for the plain stream).
    row("trigger → output p50 beyond the plain stream's", app_.percentile(50) - floor.percentile(50), "ms",
        NAN, "", "<= 2.5");
    row("waking trigger p99", woke.percentile(99), "ms", floor.percentile(99), floorName, "<= 5");
    row("after 6 s idle p99", afterIdle.percentile(99), "ms", floor.percentile(99), floorName, "<= 5");
    row("60 s sine dropouts", sustained.dropouts, "", sustainedFloor.dropouts, "plain stream", "<= ref");
    // Each underrun of the output may click; beyond those, a cut must not.
    row("clicks on 5 cuts and a stop", cuts.clicks, "", double(cutUnderruns), "underruns meanwhile",
        "<= ref");
    row("CPU idle", idleCpu, "%", NAN, "", "<= 0.5");
    // Besides the position poll: a few for whatever the server sends now and then.
    row("idle wake-ups", idleWakeUps, "/s", positionPollsPerSecond, "the position poll alone", "<= 1.2x");
    row("CPU playing", playing.percentile(50), "%", plainPlaying.percentile(50), "plain stream", "<= 3");
    return 0;
}
