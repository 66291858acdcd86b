// Loudness: every built-in clip measured once (EBU R128 through libebur128) and kept in the
// preferences with a digest of its bytes, so that a second start measures nothing and a clip
// whose bytes changed is measured again; the waveform cache's entries are left as they were.
// Then the real engine over a sound server in the test's memory (fake_sound_server.h), whose
// every frame the test renders and hears: each clip at one level in the call always and on the
// speakers with "Even loudness" on, its peaks under -1 dBFS; with it off, the clip as it is,
// sample for sample; a clip's own level heard as set, and a change of it while the clip plays.

#include "audio_fixtures.h"
#include "core/audio/engine/audio_decoder.h"
#include "core/audio/engine/audio_resampler.h"
#include "core/audio/engine/loudness.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/mix/mix_tap.h"
#include "core/catalogue/asset_reader.h"
#include "core/catalogue/builtin_clips.h"
#include "core/preferences.h"
#include "core/waveform/waveform_store.h"
#include "fake_sound_server.h"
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

const QString speakers = QStringLiteral("Speakers");
// No sample may reach -1 dBFS.
const float ceiling = float(std::pow(10.0, -1.0 / 20.0));

float loudest(const std::vector<float> &samples)
{
    float peak = 0;
    for (float x : samples)
        peak = std::max(peak, std::abs(x));
    return peak;
}

double momentary(const std::vector<float> &frames, int channels)
{
    return LoudnessMeter::momentaryMax(frames.data(), frames.size() / std::size_t(channels), channels, false);
}

// The real engine on the in-memory server, with an ear on the call's mix at the default call
// volume.
struct Rig
{
    FakeSoundServer server;
    MixerEngine engine{server.factory()};
    std::shared_ptr<MixTap> call = std::make_shared<MixTap>(48000);

    Rig()
    {
        await(engine.start());
        engine.mixer().addTap(call);
        engine.mixer().setCallGain(float(Loudness::defaultCallVolume));
        server.render(480); // settles the call volume's ramp
    }
    ~Rig() { engine.mixer().removeTap(call.get()); }

    struct Heard
    {
        std::vector<float> speakers; // stereo, from the clip's first frame
        std::vector<float> call; // folded to mono, as the call carries it
    };

    // Plays the source to its end in blocks of `step` frames; `during` runs after each with the
    // frames rendered so far.
    Heard play(AudioEngine::Source source, const std::function<void(int)> &during = {}, int step = 4800)
    {
        std::vector<float> block(2 * std::size_t(step));
        while (call->read(block.data(), std::size_t(step)) > 0) { }
        server.takeHeardStereo(speakers);
        const AudioEngine::Voice voice = await(engine.play(source));
        Heard heard;
        for (int done = 0; done < 48000 * 90 && engine.isValid(voice); done += step) {
            server.render(step);
            const std::size_t got = call->read(block.data(), std::size_t(step));
            for (std::size_t f = 0; f < got; ++f)
                heard.call.push_back(0.5f * (block[2 * f] + block[2 * f + 1]));
            if (during)
                during(done + step);
        }
        heard.speakers = server.takeHeardStereo(speakers);
        return heard;
    }
};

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
        WaveformStore::reload();
        loadAll(clips);
        QCOMPARE(LoudnessMeter::measurements() - before, clips.size());

        // The entries are where they are said to be, beside the waveform cache's, untouched.
        WaveformStore::waitForWrites();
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
        WaveformStore::reload();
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

    // The call always, the speakers with the switch on: every built-in clip at its level, within
    // 0.5 LU, and none reaching -1 dBFS. (The first test measured them; these read the cache.)
    void everyClipAtOneLevel()
    {
        Rig rig;
        rig.engine.setEvenLoudness(true);
        for (const Clip &clip : builtinClips()) {
            const Rig::Heard heard = rig.play(await(rig.engine.load(clip.path, clip.bytes)));
            const double onSpeakers = momentary(heard.speakers, 2);
            const double inCall = momentary(heard.call, 1);
            QVERIFY2(std::abs(onSpeakers - Loudness::speakerTarget) <= 0.5,
                qPrintable(QStringLiteral("%1 on the speakers: %2 LUFS").arg(clip.path).arg(onSpeakers)));
            QVERIFY2(std::abs(inCall - Loudness::callTarget) <= 0.5,
                qPrintable(QStringLiteral("%1 in the call: %2 LUFS").arg(clip.path).arg(inCall)));
            QVERIFY2(
                loudest(heard.speakers) < ceiling && loudest(heard.call) < ceiling, qPrintable(clip.path));
        }
    }

    // With the switch off the speakers hear each clip exactly as it is: the loudest, a loud
    // stereo one, a 24-bit one at 22.05 kHz and the quietest.
    void offPlaysTheClipAsItIs_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"37 Zap-zap.wav", "104 Chipmunk.wav", "15 Airhorn.wav", "67 Footsteps.wav"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void offPlaysTheClipAsItIs()
    {
        QFETCH(QString, name);
        const std::optional<QByteArray> bytes = AssetReader::read(AssetReader::pathOf(name));
        QVERIFY(bytes);
        const MixSound clip = resampleForMix(decodeAudio(*bytes));
        Rig rig;
        const Rig::Heard heard = rig.play(await(rig.engine.load(AssetReader::pathOf(name), *bytes)));
        QVERIFY(heard.speakers.size() >= std::size_t(2 * clip.frames()));
        for (std::int64_t f = 0; f < clip.frames(); ++f) {
            for (int c = 0; c < 2; ++c) {
                const float expected = MixSound::toFloat(
                    clip.samples[std::size_t(f * clip.channels + std::min(c, clip.channels - 1))]);
                if (heard.speakers[std::size_t(2 * f + c)] != expected)
                    QFAIL(qPrintable(QStringLiteral("frame %1 differs").arg(f)));
            }
        }
    }

    // A clip's own level is heard as set, with the switch off and on, on the speakers and in the
    // call; boosted to the top of the range, the loudest clip still stays under -1 dBFS.
    void ownLevelIsHeard_data()
    {
        QTest::addColumn<bool>("even");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("db");
        QTest::newRow("off, -6 dB") << false << "01 Boing.wav" << -6.0;
        QTest::newRow("on, -6 dB") << true << "01 Boing.wav" << -6.0;
        QTest::newRow("off, +12 dB on the loudest") << false << "37 Zap-zap.wav" << 12.0;
        QTest::newRow("on, +12 dB on the loudest") << true << "37 Zap-zap.wav" << 12.0;
        QTest::newRow("on, +12 dB on the quietest") << true << "67 Footsteps.wav" << 12.0;
    }
    void ownLevelIsHeard()
    {
        QFETCH(bool, even);
        QFETCH(QString, name);
        QFETCH(double, db);
        const QString path = AssetReader::pathOf(name);
        const QByteArray bytes = AssetReader::read(path).value();
        Rig rig;
        rig.engine.setEvenLoudness(even);
        const AudioEngine::Source source = await(rig.engine.load(path, bytes));
        const Rig::Heard plain = rig.play(source);
        rig.engine.setClipGain(path, db);
        const Rig::Heard own = rig.play(source);
        QVERIFY2(loudest(own.speakers) < ceiling && loudest(own.call) < ceiling,
            qPrintable(QStringLiteral("%1 %2").arg(loudest(own.speakers)).arg(loudest(own.call))));
        if (db < 0) {
            // Nothing is held at a cut: the level is the cut, exactly.
            const double speakers = momentary(own.speakers, 2) - momentary(plain.speakers, 2);
            const double call = momentary(own.call, 1) - momentary(plain.call, 1);
            QVERIFY2(std::abs(speakers - db) <= 0.2 && std::abs(call - db) <= 0.2,
                qPrintable(QStringLiteral("speakers %1 dB, call %2 dB").arg(speakers).arg(call)));
        } else {
            QVERIFY(momentary(own.speakers, 2) > momentary(plain.speakers, 2) + 1.0);
        }
    }

    // A level changed while the clip plays reaches the mix within 50 ms, in a ramp that does
    // not click: no step between two frames beyond what the tone itself moves.
    void levelChangedWhilePlayingIsHeardAtOnceWithoutAClick()
    {
        const QString path = QStringLiteral("assets/tone.wav");
        const double amplitude = 0.5;
        const std::vector<float> samples = tone(std::chrono::milliseconds(1500), 48000, 1, 200.0, amplitude);
        Rig rig;
        const AudioEngine::Source source = await(rig.engine.load(path, wav(samples, 1, 48000)));
        constexpr int changeAt = 24000;
        const Rig::Heard heard = rig.play(
            source,
            [&](int done) {
                if (done == changeAt)
                    rig.engine.setClipGain(path, -12.0);
            },
            480);
        std::vector<float> left;
        for (std::size_t i = 0; i < heard.speakers.size(); i += 2)
            left.push_back(heard.speakers[i]);
        // The tone's steepest step at 200 Hz; the ramp may add only a little to it.
        const double slope = 2 * M_PI * 200.0 / 48000 * amplitude;
        double steepest = 0;
        for (std::size_t i = changeAt - 480; i < std::size_t(changeAt + 4800); ++i)
            steepest = std::max(steepest, double(std::abs(left[i + 1] - left[i])));
        QVERIFY2(steepest < slope * 1.1, qPrintable(QString::number(steepest / slope)));
        // 50 ms after the change every peak is at the new level (-12 dB: a quarter).
        const float after
            = loudest(std::vector<float>(left.begin() + changeAt + 2400, left.begin() + changeAt + 7200));
        QVERIFY2(std::abs(after - float(amplitude / 3.981)) < 0.005, qPrintable(QString::number(after)));
    }
};

BLORP_TEST_MAIN(TestLoudness)
#include "tst_loudness.moc"
