#pragma once

// What the call microphone's tests need of the sound server they run beside: the fake
// microphone (a sine source, the default input), the sources other programs see, and the
// server's own control. The test runs itself again inside the harness of its server.

#include "core/audio/call_feed.h"
#include "core/audio/call_microphone_backend.h"
#include "core/audio/pulse_call_microphone.h"
#include "harness/inside_pulse.h"
#include "harness/pulse_recorder.h"

#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace CallMicrophoneHarness {

constexpr double micHz = 440;
constexpr double clipHz = 1000;
const QString fakeMicrophoneName = QStringLiteral("Fake microphone");

inline void runInside(int argc, char **argv)
{
    runInsidePulseHarness(BLORP_WITH_PULSE, argc, argv);
}

inline std::unique_ptr<blorp::CallMicrophoneBackend> makeBackend(blorp::CallFeed *feed)
{
    return std::make_unique<blorp::PulseCallMicrophone>(feed);
}

inline QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString &fakeMicrophoneModule()
{
    static QString index;
    return index;
}

// The fake microphone, made the default input.
inline bool addFakeMicrophone()
{
    const QString index = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                    QStringLiteral("source_name=fake_mic"), QStringLiteral("rate=48000"),
                                    QStringLiteral("frequency=%1").arg(micHz),
                                    QStringLiteral("source_properties='device.description=\"%1\"'").arg(fakeMicrophoneName)})
                              .trimmed();
    fakeMicrophoneModule() = index;
    pactl({QStringLiteral("set-default-source"), QStringLiteral("fake_mic")});
    return !index.isEmpty();
}

inline void removeFakeMicrophone()
{
    if (!fakeMicrophoneModule().isEmpty())
        pactl({QStringLiteral("unload-module"), fakeMicrophoneModule()});
    fakeMicrophoneModule().clear();
}

// The descriptions of the inputs the server lists, as a chat program sees them.
inline QStringList sourceDescriptions()
{
    QStringList descriptions;
    static const QRegularExpression line(QStringLiteral("^\\s*Description: (.*)$"), QRegularExpression::MultilineOption);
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

// Modules of ours still loaded in the server.
inline int leftovers()
{
    return int(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
            .count(QString::fromLatin1(blorp::PulseCallMicrophone::ownerProperty)));
}

inline bool restartServer()
{
    return PulseHarness::control(QStringLiteral("restart"));
}

// Level of one frequency in the samples, in dB below a full-scale sine (Goertzel).
inline double toneDb(const std::vector<float> &samples, double hz)
{
    if (samples.size() < 4800)
        return -200;
    const double w = 2 * std::numbers::pi * hz / PulseHarness::rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    const double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
    return amplitude > 0 ? 20 * std::log10(amplitude) : -200;
}

inline std::vector<float> tail(const std::vector<float> &samples, std::size_t from)
{
    return from < samples.size() ? std::vector<float>(samples.begin() + long(from), samples.end())
                                 : std::vector<float>();
}

} // namespace CallMicrophoneHarness
