// The engine over a sound server in the test's own memory (fake_sound_server.h): what each
// output hears of a played clip, exactly, and where the sound goes when outputs and the server
// come and go. The test renders the mix itself, so every figure is exact.

#include "audio_fixtures.h"
#include "core/audio/audio_outputs.h"
#include "core/audio/audio_service.h"
#include "core/audio/engine/loudness.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/mix/mix_tap.h"
#include "fake_sound_server.h"
#include "test_env.h"

#include <QSignalSpy>

using namespace blorp;

using namespace std::chrono;
using namespace AudioFixtures;

namespace {

const QString speakers = QStringLiteral("Speakers");
const QString headset = QStringLiteral("Headset");

double rmsDb(const std::vector<float> &samples, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    to = std::min(to, samples.size());
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return to > from && sum > 0 ? 10 * std::log10(sum / double(to - from)) : -200;
}

std::size_t loudFrames(const std::vector<float> &samples, float threshold = 0.01f)
{
    // Counted in blocks of 48 frames (1 ms), so the zero crossings of a tone do not count as quiet.
    std::size_t loud = 0;
    for (std::size_t i = 0; i + 48 <= samples.size(); i += 48)
        if (std::any_of(samples.begin() + long(i), samples.begin() + long(i + 48),
                [threshold](float x) { return std::abs(x) > threshold; }))
            loud += 48;
    return loud;
}

// Zero crossings per second in the loud part: twice the frequency of a pure tone.
double frequencyOf(const std::vector<float> &samples)
{
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / 2.0 / (double(samples.size()) / 48000);
}

} // namespace

class TestAudioMix : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeSoundServer> server;
    std::unique_ptr<MixerEngine> engine;
    std::unique_ptr<AudioOutputs> outputs;

    AudioEngine::Source load(const QByteArray &bytes)
    {
        return await(engine->load(QStringLiteral("assets/clip.wav"), bytes));
    }

    // Renders until the engine no longer knows the voice, at most `limit` frames.
    void renderUntilEnded(AudioEngine::Voice voice, int limit = 48000 * 5)
    {
        for (int done = 0; done < limit && engine->isValid(voice); done += 480)
            QVERIFY(server->render(480));
    }

private slots:
    void init()
    {
        server = std::make_unique<FakeSoundServer>();
        engine = std::make_unique<MixerEngine>(server->factory());
        outputs = std::make_unique<AudioOutputs>(*engine);
        await(engine->start());
        QCOMPARE(engine->outputStatus().current, speakers);
    }
    void cleanup()
    {
        outputs.reset();
        engine.reset();
        server.reset();
    }

    // Whatever the clip's rate and channels, the output hears it whole, once, at its pitch and
    // level, converted to the output's rate.
    void clipIsHeardWholeAtItsPitch_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("mono 22.05 kHz") << wav(tone(500ms, 22050, 1, 440.0, 0.5), 1, 22050);
        QTest::newRow("stereo 44.1 kHz 24-bit")
            << wav(tone(500ms, 44100, 2, 440.0, 0.5), 2, 44100, Encoding::S24);
        QTest::newRow("mono 48 kHz") << wav(tone(500ms, 48000, 1, 440.0, 0.5), 1, 48000);
    }
    void clipIsHeardWholeAtItsPitch()
    {
        QFETCH(QByteArray, bytes);
        const AudioEngine::Voice voice = await(engine->play(load(bytes)));
        renderUntilEnded(voice);
        QVERIFY(server->render(4800));
        const std::vector<float> heard = server->heard(speakers);
        const std::size_t loud = loudFrames(heard);
        QVERIFY2(loud >= 23900 && loud <= 24100, qPrintable(QString::number(loud)));
        const auto first
            = std::find_if(heard.begin(), heard.end(), [](float x) { return std::abs(x) > 0.01f; });
        const std::vector<float> clip(first, first + 24000);
        QVERIFY2(std::abs(frequencyOf(clip) - 440.0) < 3.0, qPrintable(QString::number(frequencyOf(clip))));
        // A 0.5 sine: -9.03 dB.
        QVERIFY2(std::abs(rmsDb(clip) + 9.03) < 0.2, qPrintable(QString::number(rmsDb(clip))));
        QVERIFY(server->heard(headset).empty());
    }

    // A preview is heard on the speakers, with the service's usual reports, and not in the
    // microphone for calls (a tap of the mix); a play of the same clip is heard in both.
    void previewIsHeardOnTheSpeakersOnly_data()
    {
        QTest::addColumn<bool>("preview");
        QTest::newRow("preview") << true;
        QTest::newRow("play") << false;
    }
    void previewIsHeardOnTheSpeakersOnly()
    {
        QFETCH(bool, preview);
        AudioService service(*engine);
        await(service.init());
        await(service.loadFromBytes(
            QStringLiteral("assets/clip.wav"), wav(tone(200ms, 48000, 1, 440.0, 0.5), 1, 48000)));
        auto call = std::make_shared<MixTap>(48000);
        QVERIFY(engine->mixer().addTap(call));
        QSignalSpy playing(&service, &AudioService::onPlayingChanged);
        QVERIFY(await(preview ? service.preview(QStringLiteral("assets/clip.wav"))
                              : service.play(QStringLiteral("assets/clip.wav"))));
        QTRY_COMPARE(playing.count(), 1); // the usual report, queued
        QVERIFY(server->render(48000 * 3 / 10));
        std::vector<float> inCall(std::size_t(48000) * 2);
        const std::size_t arrived = call->read(inCall.data(), 48000 * 3 / 10);
        std::vector<float> callLeft;
        for (std::size_t f = 0; f < arrived; ++f)
            callLeft.push_back(inCall[f * 2]);
        engine->mixer().removeTap(call.get());
        QVERIFY2(loudFrames(server->heard(speakers)) >= 9000, "the speakers did not hear it");
        QCOMPARE(loudFrames(callLeft) > 0, !preview);
    }

    // Position is what is heard: the frames mixed less the output's delay.
    void positionIsWhatIsHeard()
    {
        server->delay = 2400; // 50 ms
        const AudioEngine::Voice voice = await(engine->play(load(toneWav(2s))));
        QCOMPARE(engine->position(voice), 0us);
        QVERIFY(server->render(4800));
        QCOMPARE(engine->position(voice), 50ms);
        QVERIFY(server->render(48000));
        QCOMPARE(engine->position(voice), 1050ms);
        // Mixed to its end, but its last 50 ms are still on their way to the ear.
        QVERIFY(server->render(43200));
        QVERIFY(engine->isValid(voice));
        QCOMPARE(engine->position(voice), 1950ms);
        QVERIFY(server->render(2400));
        QVERIFY(!engine->isValid(voice));
    }

    void halfVolumeIsSixDecibelsDown()
    {
        const AudioEngine::Source source = load(toneWav(500ms));
        renderUntilEnded(await(engine->play(source)));
        const double full = rmsDb(server->heard(speakers));
        const std::size_t mark = server->heard(speakers).size();
        outputs->setVolume(0.5);
        renderUntilEnded(await(engine->play(source)));
        const double half = rmsDb(server->heard(speakers), mark);
        QVERIFY2(
            std::abs(full - half - 6.02) < 0.25, qPrintable(QStringLiteral("%1 → %2").arg(full).arg(half)));
    }

    // A second output of the mix (a call microphone) hears the clip at its own gain, whatever
    // the speakers' volume, and at the clip's level in the call.
    void aTapHearsTheMixAtItsOwnGain()
    {
        const std::vector<float> samples = tone(300ms, 48000, 1, 440, 0.8);
        MixSound sound;
        sound.channels = 1;
        for (float x : samples)
            sound.samples.push_back(MixSound::toSample(x));
        const double callLevel = LoudnessMeter::measure(sound).callGain;
        auto tap = std::make_shared<MixTap>(48000);
        tap->setGain(0.5f);
        QVERIFY(engine->mixer().addTap(tap));
        std::vector<float> warm(2 * 480);
        tap->read(warm.data(), 480); // settles the tap's gain ramp
        outputs->setVolume(0.25);
        QVERIFY(server->render(480)); // settles the speakers' gain ramp
        const AudioEngine::Voice voice = await(engine->play(load(wav(samples, 1, 48000))));
        renderUntilEnded(voice);
        std::vector<float> heard(std::size_t(2 * tap->available()));
        tap->read(heard.data(), heard.size() / 2);
        std::vector<float> left;
        for (std::size_t i = 0; i < heard.size(); i += 2)
            left.push_back(heard[i]);
        const double speakersDb = rmsDb(server->heard(speakers));
        const double tapDb = rmsDb(left);
        // 0.25 → -12.04 dB, 0.5 → -6.02 dB: the tap is 6 dB louder than the speakers, less what
        // evens the clip out in the call.
        QVERIFY2(std::abs(tapDb - speakersDb - 6.02 - callLevel) < 0.2,
            qPrintable(QStringLiteral("speakers %1, tap %2").arg(speakersDb).arg(tapDb)));
        engine->mixer().removeTap(tap.get());
    }

    void movesWhenChosenAndGoesOnFromWhereItWas()
    {
        const AudioEngine::Voice voice = await(engine->play(load(toneWav(1s, 48000))));
        QVERIFY(server->render(12000));
        outputs->choose(headset);
        QCOMPARE(engine->outputStatus().current, headset);
        QCOMPARE(server->playingOn(), headset);
        renderUntilEnded(voice);
        // A quarter on the speakers, the rest on the headset; nothing twice, nothing lost.
        QCOMPARE(loudFrames(server->heard(speakers)), std::size_t(12000));
        const std::size_t rest = loudFrames(server->heard(headset));
        QVERIFY2(rest >= 35950 && rest <= 36050, qPrintable(QString::number(rest)));
        QCOMPARE(outputs->chosen(), headset);
    }

    // What the watcher does when outputs go and come, with the notices the board shows.
    void followsOutputsThatComeAndGo()
    {
        QSignalSpy notices(outputs.get(), &AudioOutputs::notice);
        outputs->choose(headset);
        const AudioEngine::Voice voice = await(engine->play(load(toneWav(3s, 48000))));
        QVERIFY(server->render(4800));

        server->unplug(headset);
        QTRY_COMPARE_WITH_TIMEOUT(engine->outputStatus().current, speakers, 2000);
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Headset disconnected: playing on Speakers"));
        QVERIFY(engine->isValid(voice));
        QVERIFY(server->render(4800));
        QCOMPARE(engine->position(voice), 200ms); // went on from where it was

        server->setUp(false);
        QTRY_VERIFY_WITH_TIMEOUT(engine->outputStatus().silent, 2000);
        QTRY_COMPARE(notices.size(), 2);
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("No audio output: playing silently"));
        // Silent, in real time: the voice moves on by the clock.
        const microseconds before = engine->position(voice);
        QTRY_VERIFY_WITH_TIMEOUT(engine->position(voice) > before + 100ms, 5000);

        server->setUp(true);
        QTRY_COMPARE_WITH_TIMEOUT(engine->outputStatus().current, speakers, 2000);
        QTRY_COMPARE(notices.size(), 3);
        QCOMPARE(notices.at(2).at(0).toString(), QStringLiteral("Playing on Speakers"));

        server->plug(headset);
        QTRY_COMPARE_WITH_TIMEOUT(engine->outputStatus().current, headset, 2000);
        QTRY_COMPARE(notices.size(), 4);
        QCOMPARE(notices.at(3).at(0).toString(), QStringLiteral("Playing on Headset"));
        QCOMPARE(outputs->chosen(), headset);
    }

    // While nothing plays the watcher rests; the output's going still wakes it, and the engine
    // moves on within the second promised.
    void followsOutputsThatGoWhileIdle_data()
    {
        QTest::addColumn<bool>("serverGoes"); // else the output played on is unplugged
        QTest::newRow("output unplugged") << false;
        QTest::newRow("server gone") << true;
    }
    void followsOutputsThatGoWhileIdle()
    {
        QFETCH(bool, serverGoes);
        renderUntilEnded(await(engine->play(load(toneWav(100ms, 48000)))));
        QTRY_VERIFY_WITH_TIMEOUT(server->idle(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(engine->isWatcherResting(), 5000);

        if (serverGoes) {
            server->setUp(false);
            QTRY_VERIFY_WITH_TIMEOUT(engine->outputStatus().silent, 1500);
        } else {
            server->unplug(speakers);
            QTRY_COMPARE_WITH_TIMEOUT(engine->outputStatus().current, headset, 1500);
        }
    }

    // Nothing to play for a second: the output goes inactive; a play wakes it at once.
    void outputRestsWhenIdle()
    {
        const AudioEngine::Source source = load(toneWav(100ms, 48000));
        renderUntilEnded(await(engine->play(source)));
        QTRY_VERIFY_WITH_TIMEOUT(server->idle(), 5000);
        QVERIFY(engine->isIdle());
        const AudioEngine::Voice voice = await(engine->play(source));
        QTRY_VERIFY(!server->idle()); // woken by the engine's thread
        renderUntilEnded(voice);
    }
};

BLORP_TEST_MAIN(TestAudioMix)
#include "tst_audio_mix.moc"
