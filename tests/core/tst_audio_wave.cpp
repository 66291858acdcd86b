// Proof that a played clip really reaches the output: OpenAL Soft's wave backend writes the
// mix to a file in real time, and the clip's tone is found there.

#include "audio_fixtures.h"
#include "core/audio/audio_service.h"
#include "core/audio/openal_engine.h"
#include "test_env.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <sndfile.h>

using namespace blorp;

using namespace std::chrono;
using namespace AudioFixtures;

namespace {

QTemporaryDir &outputDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/blorpwave-XXXXXX"));
    return dir;
}

QString outputPath()
{
    return outputDir().filePath(QStringLiteral("mix.wav"));
}

constexpr int rate = 48000;

// The file is still being written: its RIFF and data sizes read 0xFFFFFFFF, which libsndfile
// takes as "up to the end of the file".
std::vector<float> readOutput()
{
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(outputPath()).constData(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> samples;
    std::vector<float> block(4096 * std::size_t(info.channels));
    sf_count_t got;
    while ((got = sf_readf_float(file, block.data(), 4096)) > 0)
        for (sf_count_t f = 0; f < got; ++f)
            samples.push_back(block[std::size_t(f * info.channels)]);
    sf_close(file);
    return samples;
}

} // namespace

class TestAudioWave : public QObject
{
    Q_OBJECT

private slots:
    void playedToneReachesTheOutput()
    {
        AudioService &service = AudioService::instance();
        await(service.init());
        QVERIFY(!OpenAlEngine::instance().isSilent());
        await(service.loadFromBytes(
            QStringLiteral("assets/tone.wav"), wav(tone(500ms, rate, 1, 440.0, 0.5), 1, rate)));

        bool ended = false;
        QObject listening; // the connection ends with this test, before `ended` goes
        connect(
            &service, &AudioService::onPlayingChanged, &listening, [&](bool playing) { ended = !playing; });
        QVERIFY(await(service.play(QStringLiteral("assets/tone.wav"))));
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 10000));
        // Give the writer time to put the end of the mix on disk.
        const qint64 endedAt = QFileInfo(outputPath()).size();
        QVERIFY(
            QTest::qWaitFor([&] { return QFileInfo(outputPath()).size() > endedAt + 2 * rate / 4; }, 10000));

        const std::vector<float> mix = readOutput();
        QVERIFY(!mix.empty());
        const auto loud = [](float x) { return std::abs(x) > 0.02f; };
        const auto first = std::find_if(mix.begin(), mix.end(), loud);
        QVERIFY2(first != mix.end(), "the output is silent");
        const auto last = std::find_if(mix.rbegin(), mix.rend(), loud).base();
        const std::vector<float> heard(first, last);

        // The whole clip, at its own length, level and pitch.
        const double seconds = double(heard.size()) / rate;
        QVERIFY2(std::abs(seconds - 0.5) < 0.02, qPrintable(QString::number(seconds)));
        const float peak = *std::max_element(heard.begin(), heard.end());
        QVERIFY2(peak > 0.45f && peak < 0.55f, qPrintable(QString::number(peak)));
        int crossings = 0;
        for (std::size_t i = 1; i < heard.size(); ++i)
            crossings += (heard[i - 1] < 0) != (heard[i] < 0);
        const double frequency = crossings / 2.0 / seconds;
        QVERIFY2(std::abs(frequency - 440.0) < 10.0, qPrintable(QString::number(frequency)));
    }

    // A clip cut short, by another start or by stop, fades out instead of jumping to silence.
    // A 440 Hz tone at half scale changes its slope by at most 0.002 a sample, and by 0.03 where
    // it starts at phase 0; a cut mid-wave makes a jump of up to 0.5.
    void cutClipsDoNotClick()
    {
        AudioService &service = AudioService::instance();
        await(service.init());
        await(service.loadFromBytes(
            QStringLiteral("assets/long tone.wav"), wav(tone(2000ms, rate, 1, 440.0, 0.5), 1, rate)));
        const qint64 before = QFileInfo(outputPath()).size();

        QVERIFY(await(service.play(QStringLiteral("assets/long tone.wav"))));
        QTest::qWait(310);
        QVERIFY(await(service.play(QStringLiteral("assets/long tone.wav"))));
        QTest::qWait(255);
        service.stop();
        const qint64 stoppedAt = QFileInfo(outputPath()).size();
        QVERIFY(QTest::qWaitFor(
            [&] { return QFileInfo(outputPath()).size() > stoppedAt + 2 * rate / 4; }, 10000));

        const std::vector<float> all = readOutput();
        const std::vector<float> mix(
            all.begin() + std::min<qint64>(before / 2, qint64(all.size())), all.end());
        const auto first = std::find_if(mix.begin(), mix.end(), [](float x) { return std::abs(x) > 0.02f; });
        QVERIFY2(first != mix.end(), "the output is silent");
        float jump = 0;
        for (auto it = std::max(first, mix.begin() + 1); it + 1 < mix.end(); ++it)
            jump = std::max(jump, std::abs(it[1] - 2 * it[0] + it[-1]));
        QVERIFY2(jump < 0.08f, qPrintable(QStringLiteral("a click: the slope jumps by %1").arg(jump)));
    }
};

int main(int argc, char **argv)
{
    // OpenAL Soft reads its configuration once, at the first call, so it is written first.
    QFile config(outputDir().filePath(QStringLiteral("alsoft.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    config.write("[general]\ndrivers = wave\nchannels = mono\nfrequency = 48000\nsample-type = int16\n"
                 "[wave]\nfile = "
        + QFile::encodeName(outputPath()) + "\n");
    config.close();
    qputenv("ALSOFT_CONF", QFile::encodeName(config.fileName()));
    qunsetenv("ALSOFT_DRIVERS");
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    TestAudioWave tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_audio_wave.moc"
