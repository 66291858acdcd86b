#pragma once

// What the call microphone's tests need of the sound server they run beside: the fake
// microphone (a sine source, the default input), the sources other programs see, and the
// server's own control. The test runs itself again inside the harness of its server.

#include "core/audio/callmic/call_microphone_backend.h"
#include "core/audio/mix/call_feed.h"
#include "core/audio/pipewire/pipewire_call_microphone.h"
#include "core/audio/pulse/pulse_call_microphone.h"
#include "harness/inside_sound_server.h"
#include "harness/pulse_recorder.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace CallMicrophoneHarness {

constexpr double micHz = 440;
constexpr double clipHz = 1000;
const QString fakeMicrophoneName = QStringLiteral("Fake microphone");

// BLORP_CALL_SERVER=pipewire runs the tests beside a private PipeWire, else PulseAudio (CTest
// registers a run on each).
inline bool onPipeWire()
{
    return qgetenv("BLORP_CALL_SERVER") == "pipewire";
}

// The kind of server, as BLORP_AUDIO_OUTPUT names it for the engine and the call microphone.
inline QByteArray serverKind()
{
    return onPipeWire() ? QByteArrayLiteral("pipewire") : QByteArrayLiteral("pulse");
}

// Runs the test again inside the harness of its server; returns only inside it, where the engine
// and the call microphone both use that server.
inline void runInside(int argc, char **argv)
{
    runInsideSoundServer(onPipeWire() ? BLORP_WITH_PIPEWIRE : BLORP_WITH_PULSE, argc, argv);
    qputenv("BLORP_AUDIO_OUTPUT", serverKind());
}

inline QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString pactl(const QStringList &arguments)
{
    return run(QStringLiteral("pactl"), arguments);
}

// A microphone on PipeWire: a source node of this test process, saying a sine.
class PipeWireSine
{
public:
    explicit PipeWireSine(float amplitude = 0.3f)
        : _amplitude(amplitude)
    {
        pw_init(nullptr, nullptr);
        _loop = pw_thread_loop_new("fake microphone", nullptr);
        pw_thread_loop_start(_loop);
        pw_thread_loop_lock(_loop);
        static const pw_stream_events events = [] {
            pw_stream_events table{};
            table.version = PW_VERSION_STREAM_EVENTS;
            table.process = [](void *data) { static_cast<PipeWireSine *>(data)->_fill(); };
            return table;
        }();
        _stream = pw_stream_new_simple(pw_thread_loop_get_loop(_loop), "Fake microphone",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, "Audio/Source",
                PW_KEY_NODE_NAME, "fake_mic", PW_KEY_NODE_DESCRIPTION,
                fakeMicrophoneName.toUtf8().constData(), nullptr),
            &events, this);
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = PulseHarness::rate;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod *params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        pw_stream_connect(_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), params, 1);
        pw_thread_loop_unlock(_loop);
    }
    ~PipeWireSine()
    {
        pw_thread_loop_lock(_loop);
        pw_stream_destroy(_stream);
        pw_thread_loop_unlock(_loop);
        pw_thread_loop_stop(_loop);
        pw_thread_loop_destroy(_loop);
    }

private:
    void _fill()
    {
        pw_buffer *buffer = pw_stream_dequeue_buffer(_stream);
        if (!buffer)
            return;
        spa_data &block = buffer->buffer->datas[0];
        std::size_t frames = block.maxsize / sizeof(float);
        if (buffer->requested)
            frames = std::min<std::size_t>(frames, buffer->requested);
        auto *out = static_cast<float *>(block.data);
        for (std::size_t i = 0; i < frames; ++i, ++_phase)
            out[i] = _amplitude
                * float(std::sin(2 * std::numbers::pi * micHz * double(_phase) / PulseHarness::rate));
        block.chunk->offset = 0;
        block.chunk->stride = sizeof(float);
        block.chunk->size = std::uint32_t(frames * sizeof(float));
        pw_stream_queue_buffer(_stream, buffer);
    }

    float _amplitude;
    pw_thread_loop *_loop;
    pw_stream *_stream;
    std::uint64_t _phase = 0;
};

inline QString &fakeMicrophoneModule()
{
    static QString index;
    return index;
}

inline std::unique_ptr<PipeWireSine> &pipeWireSine()
{
    static std::unique_ptr<PipeWireSine> sine;
    return sine;
}

// The fake microphone, made the default input; on PipeWire a sine of the given peak.
inline bool addFakeMicrophone(float peak = 0.3f)
{
    if (onPipeWire()) {
        pipeWireSine() = std::make_unique<PipeWireSine>(peak);
        if (!QTest::qWaitFor(
                [] {
                    return pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                        .contains(QStringLiteral("fake_mic"));
                },
                5000))
            return false;
    } else {
        fakeMicrophoneModule() = pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                QStringLiteral("source_name=fake_mic"), QStringLiteral("rate=48000"),
                QStringLiteral("frequency=%1").arg(micHz),
                QStringLiteral("source_properties='device.description=\"%1\"'").arg(fakeMicrophoneName)})
                                     .trimmed();
        if (fakeMicrophoneModule().isEmpty())
            return false;
    }
    pactl({QStringLiteral("set-default-source"), QStringLiteral("fake_mic")});
    return true;
}

inline void removeFakeMicrophone()
{
    pipeWireSine().reset();
    if (!fakeMicrophoneModule().isEmpty())
        pactl({QStringLiteral("unload-module"), fakeMicrophoneModule()});
    fakeMicrophoneModule().clear();
}

// The descriptions of the inputs the server lists, as a chat program sees them.
inline QStringList sourceDescriptions()
{
    QStringList descriptions;
    static const QRegularExpression line(
        QStringLiteral("^\\s*Description: (.*)$"), QRegularExpression::MultilineOption);
    auto matches = line.globalMatch(pactl({QStringLiteral("list"), QStringLiteral("sources")}));
    while (matches.hasNext())
        descriptions << matches.next().captured(1).trimmed();
    return descriptions;
}

inline int virtualMicrophones()
{
    return int(sourceDescriptions().count(QStringLiteral("Blorptastic Microphone")));
}

inline QString virtualMicrophoneName()
{
    return QString::fromLatin1(blorp::PulseCallMicrophone::sourceName);
}

// How many things of the call microphone are on the server: modules (PulseAudio) or nodes
// (PipeWire; the engine's own output node is not one of them).
inline int leftovers()
{
    const QString listing = onPipeWire()
        ? run(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Node")})
        : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    const QString mark = onPipeWire() ? QStringLiteral("node.name = \"blorptastic_microphone")
                                      : QString::fromLatin1(blorp::PulseCallMicrophone::ownerProperty);
    int count = 0;
    for (const QString &line : listing.split('\n'))
        count += line.contains(mark);
    return count;
}

// PulseAudio: the modules that carry the tag of process `pid`.
inline int modulesOf(qint64 pid)
{
    const QString tag
        = QStringLiteral("%1=%2").arg(QLatin1String(blorp::PulseCallMicrophone::ownerProperty)).arg(pid);
    int count = 0;
    for (const QString &line :
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).split('\n'))
        count += line.contains(tag + QLatin1Char(' ')) || line.contains(tag + QLatin1Char('\''));
    return count;
}

inline bool restartServer()
{
    return PulseHarness::control(QStringLiteral("restart"));
}

// A stretch of 100 ms: long enough to tell the two tones apart however they lie in it.
constexpr std::size_t toneWindow = PulseHarness::rate / 10;

// Level of one frequency in the samples, in dB below a full-scale sine (Goertzel over a Hann
// window, so that a loud neighbour does not leak into it), for any length.
inline double windowToneDb(const std::vector<float> &samples, double hz)
{
    const double n = double(samples.size());
    const double w = 2 * std::numbers::pi * hz / PulseHarness::rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / (n - 1));
        const double s0 = samples[i] * hann + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    const double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / (n / 2);
    return amplitude > 0 ? 20 * std::log10(amplitude) : -200;
}

// The same for a recording, which is not a number below 0.1 s (no comparison passes).
inline double toneDb(const std::vector<float> &samples, double hz)
{
    return samples.size() < toneWindow ? std::numeric_limits<double>::quiet_NaN() : windowToneDb(samples, hz);
}

// The levels of one frequency in each `window` of the samples, 10 ms apart, in order.
inline std::vector<double> windowedToneDb(
    const std::vector<float> &samples, double hz, std::size_t window = toneWindow)
{
    constexpr std::size_t hop = PulseHarness::rate / 100;
    std::vector<double> levels;
    for (std::size_t at = 0; at + window <= samples.size(); at += hop) {
        const std::vector<float> part(samples.begin() + long(at), samples.begin() + long(at + window));
        levels.push_back(windowToneDb(part, hz));
    }
    return levels;
}

// The middle level of one frequency over 100 ms windows: that of a tone that sounds throughout,
// whatever a dropout or the start of the recording does to a few windows.
inline double medianToneDb(const std::vector<float> &samples, double hz)
{
    std::vector<double> levels = windowedToneDb(samples, hz);
    if (levels.empty())
        return -200;
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

// The level one frequency reaches in one window in ten of those in which another (or the same)
// sounds, above -30 dB: a tone's level beside a clip, say. Dropouts only ever lower a window,
// and a gain ramp at the start of a sound takes only a few, so neither moves the figure.
inline double levelWhile(const std::vector<float> &samples, double hz, double whileHz, std::size_t window)
{
    const std::vector<double> levels = windowedToneDb(samples, hz, window);
    const std::vector<double> others = windowedToneDb(samples, whileHz, window);
    std::vector<double> sounding;
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (others[i] > -30)
            sounding.push_back(levels[i]);
    if (sounding.empty())
        return -200;
    const auto at = sounding.begin() + long(sounding.size() * 9 / 10);
    std::nth_element(sounding.begin(), at, sounding.end());
    return *at;
}

inline std::vector<float> tail(const std::vector<float> &samples, std::size_t from)
{
    return from < samples.size() ? std::vector<float>(samples.begin() + long(from), samples.end())
                                 : std::vector<float>();
}

inline std::vector<float> lastQuarterSecond(const std::vector<float> &samples)
{
    const std::size_t count = PulseHarness::rate / 4;
    return samples.size() < count ? std::vector<float>() : tail(samples, samples.size() - count);
}

// Whether one frequency sounds now: louder than `db` in most 100 ms windows of the last half
// second. A burst as a stream starts, or a tone that began a moment ago at the end of a long
// recording, is not enough.
inline bool soundsNow(const std::vector<float> &samples, double hz, double db)
{
    const std::size_t count = PulseHarness::rate / 2;
    return samples.size() >= count && medianToneDb(tail(samples, samples.size() - count), hz) > db;
}

} // namespace CallMicrophoneHarness
