// Trigger → first sample at the output, through a real sound server (run it inside
// tests/harness/with-pulse or bench/with-pipewire; bench/output_latency.sh does both).
//
// A loud-onset clip is triggered many times while the default output's monitor is recorded; the
// time from the play request to the first loud sample recorded is one measurement. Beside it,
// the floor: a PulseAudio-protocol stream kept open with a 5 ms buffer, writing silence until
// triggered, measured the same way by the same recorder. Then the program's CPU while idle and
// while a clip plays. Prints figures; never fails on speed.

#include "core/audio_service.h"
#include "core/openal_engine.h"

#include <QCoreApplication>
#include <QEventLoop>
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
#include <thread>
#include <vector>

using namespace blorp;
using namespace std::chrono;

namespace {

constexpr int rate = 48000;
constexpr int triggers = 60;
constexpr float threshold = 0.1f;

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A burst that is loud from its first sample, then a short tail.
std::vector<std::int16_t> onsetClip(milliseconds length)
{
    std::vector<std::int16_t> samples(std::size_t(length.count() * rate / 1000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t((i / 24) % 2 ? 26000 : -26000); // 1 kHz square
    return samples;
}

QByteArray wavFile(const std::vector<std::int16_t> &samples)
{
    const auto le = [](QByteArray &out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
    };
    QByteArray out("RIFF");
    const auto dataBytes = std::uint32_t(samples.size() * 2);
    le(out, 36 + dataBytes, 4);
    out.append("WAVEfmt ");
    le(out, 16, 4);
    le(out, 1, 2);
    le(out, 1, 2);
    le(out, rate, 4);
    le(out, rate * 2, 4);
    le(out, 2, 2);
    le(out, 16, 2);
    out.append("data");
    le(out, dataBytes, 4);
    out.append(reinterpret_cast<const char *>(samples.data()), int(dataBytes));
    return out;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads the monitor in 1 ms blocks; when armed, notes when the first loud sample arrived.
class Monitor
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
    ~Monitor()
    {
        _stop = true;
        _thread.join();
        pa_simple_free(_pa);
    }

    void arm() { _found.reset(), _armed = true; }
    // The time of the first loud sample since arm(), waiting up to `timeout`.
    std::optional<steady_clock::time_point> wait(milliseconds timeout)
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
    std::mutex _mutex;
    std::condition_variable _cv;
    std::optional<steady_clock::time_point> _found;
};

// The floor: a stream with a 5 ms buffer, fed silence 1 ms at a time until triggered.
class FloorStream
{
public:
    FloorStream()
        : _clip(onsetClip(50ms))
    {
        pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = rate / 1000 * 5 * 2;
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        int error = 0;
        _pa = pa_simple_new(
            nullptr, "output_latency", PA_STREAM_PLAYBACK, nullptr, "floor", &spec, nullptr, &attr, &error);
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

struct Figures
{
    std::vector<double> ms;
    int missed = 0;

    double percentile(double p) const
    {
        if (ms.empty())
            return NAN;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const auto index = std::size_t(std::ceil(p / 100.0 * double(sorted.size()))) - 1;
        return sorted[std::min(index, sorted.size() - 1)];
    }
};

// Triggers `count` times with gaps that alternate between short (device running) and longer
// than the engine's idle pause (device paused, so the trigger also wakes it).
Figures measure(
    Monitor &monitor, const std::function<void()> &trigger, bool alternateIdle, Figures *afterIdle)
{
    Figures all;
    std::mt19937 random(7);
    for (int i = 0; i < triggers; ++i) {
        const bool idle = alternateIdle && i % 2 == 1;
        waitMs(idle ? 1400 + int(random() % 200) : 250 + int(random() % 100));
        monitor.arm();
        const auto start = steady_clock::now();
        trigger();
        const auto found = monitor.wait(1000ms);
        if (!found) {
            ++all.missed;
            continue;
        }
        const double ms = duration<double, std::milli>(*found - start).count();
        all.ms.push_back(ms);
        if (idle && afterIdle)
            afterIdle->ms.push_back(ms);
    }
    return all;
}

double cpuPercent(milliseconds span)
{
    const double before = cpuSeconds();
    const auto start = steady_clock::now();
    waitMs(int(span.count()));
    return 100.0 * (cpuSeconds() - before) / duration<double>(steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const char *server = argc > 1 ? argv[1] : "sound server";
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8() + "/.config");
    qputenv("ALSOFT_DRIVERS", "pulse");
    qunsetenv("ALSOFT_CONF");
    OpenAlEngine::configureBackend(home.path()); // the application's buffering
    QCoreApplication app(argc, argv);

    Figures floor;
    {
        Monitor monitor("speakers.monitor");
        FloorStream stream;
        waitMs(500);
        floor = measure(
            monitor, [&] { stream.trigger(); }, false, nullptr);
    }

    AudioService &service = AudioService::instance();
    bool ready = false;
    auto setup = [&]() -> QCoro::Task<> {
        co_await service.init();
        co_await service.loadFromBytes(QStringLiteral("assets/onset.wav"), wavFile(onsetClip(60ms)));
        co_await service.loadFromBytes(QStringLiteral("assets/long.wav"), wavFile(onsetClip(4000ms)));
        // Decoded before the first trigger, as the catalogue is long before anyone presses.
        co_await service.play(QStringLiteral("assets/onset.wav"));
        service.stop();
        ready = true;
    };
    auto running = setup();
    while (!ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (OpenAlEngine::instance().isSilent()) {
        std::fprintf(stderr, "output_latency: no output device on %s\n", server);
        return 1;
    }

    Figures afterIdle;
    Figures app_;
    {
        Monitor monitor("speakers.monitor");
        waitMs(500);
        app_ = measure(
            monitor, [&] { service.play(QStringLiteral("assets/onset.wav")); }, true, &afterIdle);
    }

    waitMs(1500); // paused by now
    const bool idle = OpenAlEngine::instance().isIdle();
    const double idleCpu = cpuPercent(5000ms);
    service.play(QStringLiteral("assets/long.wav"));
    waitMs(200);
    const double playingCpu = cpuPercent(3000ms);

    std::printf(
        "%s, %d triggers each (trigger → first sample recorded on the output's monitor)\n", server, triggers);
    std::printf("  %-34s p50 %6.1f ms   p99 %6.1f ms   missed %d\n", "floor (5 ms buffer stream)",
        floor.percentile(50), floor.percentile(99), floor.missed);
    std::printf("  %-34s p50 %6.1f ms   p99 %6.1f ms   missed %d\n", "Blorptastic (all triggers)",
        app_.percentile(50), app_.percentile(99), app_.missed);
    std::printf("  %-34s p50 %6.1f ms   p99 %6.1f ms\n", "Blorptastic (after 1.4 s idle)",
        afterIdle.percentile(50), afterIdle.percentile(99));
    std::printf("  CPU of one core: idle %.2f %% (device %s), playing %.2f %%\n", idleCpu,
        idle ? "paused" : "running", playingCpu);
    return 0;
}
