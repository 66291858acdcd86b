// Loudness: every built-in clip measured once (EBU R128 through libebur128) and kept in the
// preferences with a digest of its bytes, so that a second start measures nothing and a clip
// whose bytes changed is measured again; the waveform cache's entries are left as they were.

#include "audio_fixtures.h"
#include "core/audio/engine/loudness.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/catalogue/asset_reader.h"
#include "core/catalogue/builtin_clips.h"
#include "core/preference_cache.h"
#include "core/preferences.h"
#include "core/waveform/waveform_store.h"
#include "test_env.h"

#include <QSettings>
#include <QtConcurrent/QtConcurrentMap>

#include <nlohmann/json.hpp>

using namespace blorp;
using namespace AudioFixtures;

namespace {

struct Clip
{
    QString path;
    QByteArray bytes;
};

std::vector<Clip> builtinClips()
{
    std::vector<Clip> clips;
    for (const QString &name : builtinClipNames())
        clips.push_back({AssetReader::pathOf(name), AssetReader::read(AssetReader::pathOf(name)).value()});
    return clips;
}

// Loads every clip into a fresh engine and waits until each is decoded (and measured), many
// at once as plays would have them.
void loadAll(const std::vector<Clip> &clips)
{
    MixerEngine engine(nullptr);
    await(engine.start());
    std::vector<AudioEngine::Source> sources;
    for (const Clip &clip : clips)
        sources.push_back(await(engine.load(clip.path, clip.bytes)));
    QtConcurrent::blockingMap(sources, [&engine](AudioEngine::Source source) { engine.length(source); });
}

} // namespace

class TestLoudness : public QObject
{
    Q_OBJECT

private slots:
    void aSecondStartMeasuresNothing()
    {
        const std::vector<Clip> clips = builtinClips();
        QCOMPARE(clips.size(), std::size_t(112));
        const QString waveformKey = WaveformStore::keyFor(QStringLiteral("03 Squirk.wav"));
        WaveformStore::write(waveformKey, QStringLiteral(R"({"samples":[0.5],"durationMs":1})"));

        const std::size_t before = LoudnessMeter::measurements();
        loadAll(clips);
        QCOMPARE(LoudnessMeter::measurements() - before, clips.size());

        // The next start reads the store afresh: every clip is known, none is measured.
        PreferenceCache::reload();
        loadAll(clips);
        QCOMPARE(LoudnessMeter::measurements() - before, clips.size());

        // The entries are where they are said to be, beside the waveform cache's, untouched.
        PreferenceCache::waitForWrites();
        QSettings settings;
        const QString key = QStringLiteral("loudness_v1_03 Squirk.wav");
        const auto entry = nlohmann::json::parse(settings.value(key).toString().toStdString());
        QVERIFY(entry.at("momentary").is_number() && entry.at("truePeak").is_number());
        QCOMPARE(QString::fromStdString(entry.at("bytes").get<std::string>()),
            QString::fromLatin1(LoudnessCache::digest(clips[2].bytes)));
        QCOMPARE(
            settings.value(waveformKey).toString(), QStringLiteral(R"({"samples":[0.5],"durationMs":1})"));

        // A clip whose bytes changed is measured again, and only that one.
        std::vector<Clip> changed = clips;
        changed[2].bytes = wav(tone(std::chrono::milliseconds(300), 48000, 1, 440.0, 0.1), 1, 48000);
        PreferenceCache::reload();
        loadAll(changed);
        QCOMPARE(LoudnessMeter::measurements() - before, clips.size() + 1);
    }

    // The measure against signals whose loudness is known: a sine at 1 kHz reads as its RMS
    // level (+3 dB for a mono clip heard on both sides); a clip shorter than a window is padded
    // with silence to one; the true peak of a full-scale sine is 0 dBTP.
    void measuresKnownSignals_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("momentary");
        QTest::addColumn<double>("callMomentary");
        QTest::addColumn<double>("truePeak");
        // -3.01 dB RMS on one channel gives -3.01 LUFS (with the K filter's +0.69 dB at 1 kHz).
        QTest::newRow("mono, half scale") << 1 << 1000 << 0.5 << -6.02 << -9.03 << -6.02;
        QTest::newRow("stereo, half scale") << 2 << 1000 << 0.5 << -6.02 << -9.03 << -6.02;
        QTest::newRow("mono, 100 ms: a quarter of a window") << 1 << 100 << 0.5 << -12.04 << -15.05 << -6.02;
        QTest::newRow("mono, full scale") << 1 << 1000 << 1.0 << 0.0 << -3.01 << 0.0;
    }
    void measuresKnownSignals()
    {
        QFETCH(int, channels);
        QFETCH(int, milliseconds);
        QFETCH(double, amplitude);
        QFETCH(double, momentary);
        QFETCH(double, callMomentary);
        QFETCH(double, truePeak);
        MixSound sound;
        sound.channels = channels;
        for (float x : tone(std::chrono::milliseconds(milliseconds), 48000, channels, 997.0, amplitude))
            sound.samples.push_back(MixSound::toSample(x));
        const Loudness loudness = LoudnessMeter::measure(sound);
        QVERIFY2(
            std::abs(loudness.momentary - momentary) < 0.1, qPrintable(QString::number(loudness.momentary)));
        QVERIFY2(std::abs(loudness.callMomentary - callMomentary) < 0.1,
            qPrintable(QString::number(loudness.callMomentary)));
        QVERIFY2(
            std::abs(loudness.truePeak - truePeak) < 0.2, qPrintable(QString::number(loudness.truePeak)));
    }
};

BLORP_TEST_MAIN(TestLoudness)
#include "tst_loudness.moc"
