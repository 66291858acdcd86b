// Parse time of every built-in clip: each clip is parsed many times and its median taken; the
// figures printed are the median and the largest of those per-clip times. A second pass times
// the whole uncached request (asset read, worker round trip, cache write) once per clip.
#include "core/catalogue/builtin_clips.h"
#include "core/waveform/waveform_generator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>

using namespace blorp;

namespace {

constexpr int runsPerClip = 51;

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures
{
    double median;
    double max;
    QString slowest;
};

Figures summarise(const QList<std::pair<QString, double>> &perClip)
{
    QList<double> times;
    for (const auto &[name, us] : perClip)
        times.append(us);
    const auto slowest = std::max_element(
        perClip.cbegin(), perClip.cend(), [](const auto &a, const auto &b) { return a.second < b.second; });
    return {median(times), slowest->second, slowest->first};
}

} // namespace

int main(int argc, char **argv)
{
    // The cache must not touch the user's own preferences.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QCoreApplication app(argc, argv);

    QList<std::pair<QString, double>> parse;
    qint64 totalBytes = 0;
    for (const QString &name : builtinClipNames()) {
        QFile f(QStringLiteral(":/assets/") + name);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "missing asset %s\n", qPrintable(name));
            return 1;
        }
        const QByteArray bytes = f.readAll();
        totalBytes += bytes.size();
        QList<double> runs;
        for (int r = 0; r < runsPerClip; ++r) {
            QElapsedTimer t;
            t.start();
            const WaveformData w = WaveformGenerator::_parseWavBytes(bytes);
            runs.append(t.nsecsElapsed() / 1000.0);
            if (w.samples.size() != 400)
                return 1;
        }
        parse.append({name, median(runs)});
    }

    QList<std::pair<QString, double>> request;
    for (const QString &name : builtinClipNames()) {
        QElapsedTimer t;
        t.start();
        QCoro::waitFor(WaveformGenerator::generateWaveformFromAsset(QStringLiteral("assets/") + name));
        request.append({name, t.nsecsElapsed() / 1000.0});
    }

    const Figures p = summarise(parse);
    const Figures q = summarise(request);
    std::printf("bench_parse: %lld clips, %.1f MB of WAV, %d runs per clip\n", qlonglong(parse.size()),
        totalBytes / 1e6, runsPerClip);
    std::printf("  _parseWavBytes per clip:          median %8.1f us   max %8.1f us (%s)\n", p.median, p.max,
        qPrintable(p.slowest));
    std::printf("  uncached request per clip (once): median %8.1f us   max %8.1f us (%s)\n", q.median, q.max,
        qPrintable(q.slowest));
    return 0;
}
