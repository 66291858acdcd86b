#pragma once

// Records what reaches one output of the tests' private sound server (tests/harness/with-pulse,
// or with-pipewire through its PulseAudio service) from its monitor, with parec, and measures it.

#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace PulseHarness {

constexpr int rate = 48000;

// Runs a control command of the harness: "restart", "unplug headset", ...
inline bool control(const QString &command)
{
    const QString ctl = qEnvironmentVariable("WITH_SOUND_SERVER_CTL");
    return !ctl.isEmpty()
        && QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), ctl + ' ' + command}) == 0;
}

// Level of a stretch of samples in dB below full scale; -200 for digital silence.
inline double rmsDb(const std::vector<float> &samples)
{
    double sum = 0;
    for (float x : samples)
        sum += double(x) * x;
    if (samples.empty() || sum == 0)
        return -200;
    return 10 * std::log10(sum / double(samples.size()));
}

// The level of a steady sound, in dB: the median of its 10 ms blocks' RMS levels, so the gaps
// a loaded machine leaves in a recording (an output running dry for a moment) do not pull the
// figure down as they do the RMS of the whole.
inline double steadyLevelDb(const std::vector<float> &samples, std::size_t blockSamples = rate / 100)
{
    std::vector<double> levels;
    for (std::size_t i = 0; i + blockSamples <= samples.size(); i += blockSamples)
        levels.push_back(rmsDb({samples.begin() + long(i), samples.begin() + long(i + blockSamples)}));
    if (levels.empty())
        return -200;
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

class Recorder
{
public:
    // An input of the server, recorded as a program that records from it would.
    struct Source
    {
        QString name;
    };

    explicit Recorder(const QString &sink)
        : Recorder(Source{sink + QStringLiteral(".monitor")})
    { }
    explicit Recorder(const Source &source)
    {
        _parec.setProgram(QStringLiteral("parec"));
        _parec.setArguments({QStringLiteral("-d"), source.name, QStringLiteral("--raw"),
            QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
            QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--latency-msec=10")});
        _parec.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_parec, &QProcess::readyReadStandardOutput, &_parec, [this] { _read(); });
        _parec.start();
    }
    ~Recorder() { stop(); }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // True once the recorder delivers samples, so what is played next is caught.
    bool waitUntilRecording()
    {
        return _parec.waitForStarted(5000)
            && QTest::qWaitFor([this] { return _bytes.size() > rate / 10; }, 5000);
    }

    const std::vector<float> &stop()
    {
        if (_parec.state() != QProcess::NotRunning) {
            _read();
            _parec.terminate();
            _parec.waitForFinished(3000);
            _read();
        }
        return _samples;
    }

    const std::vector<float> &samples()
    {
        _read();
        return _samples;
    }

    // Seconds of the recording with a sound louder than `threshold`, counted in 10 ms blocks.
    static double loudSeconds(const std::vector<float> &samples, float threshold = 0.05f)
    {
        constexpr std::size_t block = rate / 100;
        int loud = 0;
        for (std::size_t i = 0; i + block <= samples.size(); i += block)
            loud += std::any_of(samples.begin() + long(i), samples.begin() + long(i + block),
                [threshold](float x) { return std::abs(x) > threshold; });
        return loud / 100.0;
    }

    // The samples from the first loud one to the last.
    static std::vector<float> loudPart(const std::vector<float> &samples, float threshold = 0.05f)
    {
        const auto loud = [threshold](float x) { return std::abs(x) > threshold; };
        const auto first = std::find_if(samples.begin(), samples.end(), loud);
        if (first == samples.end())
            return {};
        const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
        return {first, last};
    }

private:
    void _read()
    {
        _bytes += _parec.readAllStandardOutput();
        const qsizetype whole = _bytes.size() / 2 * 2;
        for (qsizetype i = _used; i < whole; i += 2) {
            std::int16_t value;
            std::memcpy(&value, _bytes.constData() + i, 2);
            _samples.push_back(float(value) / 32768.0f);
        }
        _used = whole;
    }

    QProcess _parec;
    QByteArray _bytes;
    qsizetype _used = 0;
    std::vector<float> _samples;
};

} // namespace PulseHarness
