// The "Blorptastic Microphone" on the tests' own sound server (PulseAudio, or PipeWire with
// BLORP_CALL_SERVER=pipewire), with a fake microphone (a 440 Hz sine source) as the desktop's
// default input. The clips come from a real engine playing on the server's speakers, through
// the mixer's tap; what other programs hear is recorded from the virtual microphone itself, as
// a chat program would, and what the user hears from the speakers.

#include "audio_fixtures.h"
#include "call_microphone_harness.h"
#include "core/audio/call_microphone.h"
#include "core/audio/engine/loudness.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/mix/mix_tap_feed.h"
#include "core/audio/output/sound_server.h"
#include "core/catalogue/asset_reader.h"
#include "harness/pulse_recorder.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace blorp;
using namespace CallMicrophoneHarness;
using namespace std::chrono;
using AudioFixtures::await;
using PulseHarness::Recorder;

namespace {

// Below this, a tone is absent: far under the sine (-10 dB) and the clip in the call (-12 dB at
// the default call volume), above what a click at the start of a recording spreads (about -58).
constexpr double absentDb = -45;

// The clips and no voice.
bool clipsAlone(const std::vector<float> &samples)
{
    return toneDb(samples, micHz) < absentDb && toneDb(samples, clipHz) > -30;
}

QString levels(const std::vector<float> &samples)
{
    return QStringLiteral("microphone %1 dB, clip %2 dB")
        .arg(toneDb(samples, micHz), 0, 'f', 1)
        .arg(toneDb(samples, clipHz), 0, 'f', 1);
}

// The voice and the clips in the call: both sound now.
bool voiceAndClips(const std::vector<float> &samples)
{
    return soundsNow(samples, micHz, -40) && soundsNow(samples, clipHz, -30);
}

// Generous: the promise is 1 s; the machine running the tests may be busy.
constexpr int recoveryMs = 3000;
// For what has no promised time (a module loaded, a stream linked): generous enough for a
// sanitizer build on a loaded machine.
constexpr int patienceMs = 15000;

} // namespace

class TestCallMicrophone : public QObject
{
    Q_OBJECT

    std::unique_ptr<MixerEngine> engine;
    std::unique_ptr<MixTapFeed> feed;
    std::unique_ptr<CallMicrophone> microphone;
    AudioEngine::Source shortClip = 0; // 1 kHz for 1 s
    AudioEngine::Source longClip = 0; // 1 kHz for 20 s
    AudioEngine::Source loudestClip = 0; // of the built-in ones
    AudioEngine::Source quietestClip = 0;
    AudioEngine::Voice playing = 0;

    void turnOn()
    {
        microphone = std::make_unique<CallMicrophone>(makeServerCallMicrophone(feed.get()), feed.get());
        microphone->setOn(true);
        QTRY_VERIFY_WITH_TIMEOUT(microphone->isCreated(), patienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, patienceMs);
    }

    // The real microphone joins the call a moment after the virtual one appears (its loopback
    // or capture is linked then, and may start with a burst and a gap): waits until the call
    // carries it steadily.
    bool voiceSettled()
    {
        Recorder call(Recorder::Source{virtualMicrophoneName()});
        return call.waitUntilRecording()
            && QTest::qWaitFor([&] { return soundsNow(call.samples(), micHz, -40); }, patienceMs);
    }

    void play(AudioEngine::Source clip) { playing = await(engine->play(clip)); }

    // Plays `clip` once at `callVolume`, recording the call and the speakers from before it
    // starts until after it ends.
    bool playAndRecord(
        AudioEngine::Source clip, double callVolume, std::vector<float> &call, std::vector<float> &speakers)
    {
        microphone->setCallVolume(callVolume);
        Recorder onCall(Recorder::Source{virtualMicrophoneName()});
        Recorder onSpeakers(QStringLiteral("speakers"));
        if (!onCall.waitUntilRecording() || !onSpeakers.waitUntilRecording())
            return false;
        const AudioEngine::Voice voice = await(engine->play(clip));
        if (!QTest::qWaitFor([&] { return !engine->isValid(voice); }, patienceMs))
            return false;
        // Both recorders past the end of the clip, so all of it has arrived.
        const std::size_t callMark = onCall.samples().size();
        const std::size_t speakersMark = onSpeakers.samples().size();
        if (!QTest::qWaitFor(
                [&] {
                    return onCall.samples().size() > callMark + PulseHarness::rate / 4
                        && onSpeakers.samples().size() > speakersMark + PulseHarness::rate / 4;
                },
                patienceMs))
            return false;
        call = onCall.stop();
        speakers = onSpeakers.stop();
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WITH_SOUND_SERVER_CTL"), "runs inside a harness");
        engine = std::make_unique<MixerEngine>(makeServerOutput);
        await(engine->start());
        QVERIFY(!engine->isSilent());
        const auto clip = [](milliseconds length) {
            return AudioFixtures::wav(AudioFixtures::tone(length, 48000, 1, clipHz, 0.5), 1, 48000);
        };
        shortClip = await(engine->load(QStringLiteral("assets/short.wav"), clip(1000ms)));
        longClip = await(engine->load(QStringLiteral("assets/long.wav"), clip(20000ms)));
        const auto builtin = [this](const QString &name) {
            const QString path = AssetReader::pathOf(name);
            return await(engine->load(path, AssetReader::read(path).value()));
        };
        loudestClip = builtin(QStringLiteral("37 Zap-zap.wav"));
        quietestClip = builtin(QStringLiteral("67 Footsteps.wav"));
        feed = std::make_unique<MixTapFeed>(engine->mixer());
    }

    void cleanupTestCase()
    {
        feed.reset();
        engine.reset();
    }

    void init() { QVERIFY(addFakeMicrophone()); }

    void cleanup()
    {
        if (playing)
            engine->stop(playing);
        playing = 0;
        microphone.reset();
        removeFakeMicrophone();
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 0, patienceMs);
    }

    void listedAsAnInputByItsName()
    {
        turnOn();
        QVERIFY2(sourceDescriptions().contains(QStringLiteral("Blorptastic Microphone")),
            qPrintable(sourceDescriptions().join(", ")));
        // The real inputs to choose from: the fake microphone, never the virtual one.
        QTRY_VERIFY_WITH_TIMEOUT(microphone->inputs().contains(fakeMicrophoneName), patienceMs);
        QVERIFY(!microphone->inputs().contains(QStringLiteral("Blorptastic Microphone")));
    }

    // The call microphone's own devices (its mix on PulseAudio, its microphone) are no output to
    // play to and no input to take, for this copy or another: recognised by the property they
    // carry.
    void ownDevicesAreNeitherOutputsNorInputs()
    {
        turnOn();
        const auto listed = [this] { return engine->outputs(); };
        QTRY_VERIFY_WITH_TIMEOUT(listed().contains(QStringLiteral("Speakers")), patienceMs);
        QTest::qWait(500); // the engine looks at the list again every few hundred ms
        QVERIFY2(!listed().contains(QStringLiteral("Blorptastic call mix")), qPrintable(listed().join(", ")));
        // Another copy (a second engine) does not offer them either.
        MixerEngine another(makeServerOutput);
        await(another.start());
        QVERIFY2(!another.outputs().isEmpty(), "the second engine lists nothing");
        QVERIFY2(!another.outputs().contains(QStringLiteral("Blorptastic call mix")),
            qPrintable(another.outputs().join(", ")));
        QTRY_VERIFY_WITH_TIMEOUT(microphone->inputs().contains(fakeMicrophoneName), patienceMs);
        QVERIFY(!microphone->inputs().contains(QStringLiteral("Blorptastic Microphone")));
    }

    void carriesTheMicrophoneAndTheClips()
    {
        turnOn();
        Recorder recorder(Recorder::Source{virtualMicrophoneName()});
        QVERIFY(recorder.waitUntilRecording());
        QTRY_VERIFY2_WITH_TIMEOUT(
            soundsNow(recorder.samples(), micHz, -40), qPrintable(levels(recorder.samples())), patienceMs);
        QVERIFY2(toneDb(recorder.samples(), clipHz) < absentDb, qPrintable(levels(recorder.samples())));
        play(longClip);
        // Both at once, in the same stretch of the call.
        QTRY_VERIFY2_WITH_TIMEOUT(voiceAndClips(recorder.samples()),
            qPrintable(levels(lastQuarterSecond(recorder.samples()))), patienceMs);
    }

    // The user hears the clip at the local volume, never their own microphone; the call volume
    // changes the clip in the call only (0.5 is 6 dB down).
    void callVolumeActsOnTheCallOnly()
    {
        turnOn();
        QVERIFY(voiceSettled());
        std::vector<float> callAtFull, speakersAtFull, callAtHalf, speakersAtHalf;
        QVERIFY(playAndRecord(shortClip, 1.0, callAtFull, speakersAtFull));
        QVERIFY(playAndRecord(shortClip, 0.5, callAtHalf, speakersAtHalf));

        // Levels over 20 ms windows: a loaded machine (a sanitizer build, say) leaves many short
        // dropouts in the call, and few clean stretches as long as 100 ms.
        constexpr std::size_t window = PulseHarness::rate / 50;
        const auto clipDb
            = [](const std::vector<float> &samples) { return levelWhile(samples, clipHz, clipHz, window); };
        for (const auto *speakers : {&speakersAtFull, &speakersAtHalf}) {
            QVERIFY2(clipDb(*speakers) > -12, qPrintable(levels(*speakers)));
            QVERIFY2(toneDb(*speakers, micHz) < absentDb, qPrintable(levels(*speakers)));
        }
        const double callDrop = clipDb(callAtFull) - clipDb(callAtHalf);
        const double speakersDrop = clipDb(speakersAtFull) - clipDb(speakersAtHalf);
        const QString figures = QStringLiteral("call: %1 → %2 dB, speakers: %3 → %4 dB")
                                    .arg(clipDb(callAtFull))
                                    .arg(clipDb(callAtHalf))
                                    .arg(clipDb(speakersAtFull))
                                    .arg(clipDb(speakersAtHalf));
        QVERIFY2(std::abs(callDrop - 6.02) <= 1.0, qPrintable(figures));
        QVERIFY2(std::abs(speakersDrop) <= 1.0, qPrintable(figures));
        // The voice is not the clips: its level beside them stays.
        const double voiceAtFull = levelWhile(callAtFull, micHz, clipHz, window);
        const double voiceAtHalf = levelWhile(callAtHalf, micHz, clipHz, window);
        QVERIFY2(std::abs(voiceAtFull - voiceAtHalf) <= 1.0,
            qPrintable(QStringLiteral("microphone %1 → %2 dB").arg(voiceAtFull).arg(voiceAtHalf)));
    }

    // The loudest and the quietest built-in clip (15 LU apart as they were made) reach the call
    // at one level.
    void loudestAndQuietestClipReachTheCallAlike()
    {
        turnOn();
        microphone->setIncludeMicrophone(false);
        std::vector<double> levels;
        for (const AudioEngine::Source clip : {loudestClip, quietestClip}) {
            std::vector<float> call, speakers;
            QVERIFY(playAndRecord(clip, CallMicrophone::defaultCallVolume, call, speakers));
            levels.push_back(LoudnessMeter::momentaryMax(call.data(), call.size(), 1, false));
        }
        QVERIFY2(std::abs(levels[0] - levels[1]) <= 2.0,
            qPrintable(QStringLiteral("loudest %1, quietest %2 LUFS").arg(levels[0]).arg(levels[1])));
        QVERIFY2(std::abs(levels[0] - Loudness::callTarget) <= 2.0, qPrintable(QString::number(levels[0])));
    }

    // A loud voice (a sine peaking at -3 dBFS) beside a loud clip at the full call volume: the
    // call, the two summed, never reaches -1 dBFS.
    void aLoudVoiceBesideALoudClipStaysUnderTheCeiling()
    {
        if (!onPipeWire())
            QSKIP("on PulseAudio the server's loopback adds the voice after the clips are held");
        removeFakeMicrophone();
        QVERIFY(addFakeMicrophone(0.708f));
        turnOn();
        QVERIFY(voiceSettled());
        microphone->setCallVolume(1.0);
        std::vector<float> call, speakers;
        QVERIFY(playAndRecord(shortClip, 1.0, call, speakers));
        float peak = 0;
        for (float x : call)
            peak = std::max(peak, std::abs(x));
        QVERIFY2(peak < 0.8913f, qPrintable(QStringLiteral("%1 dBFS").arg(20 * std::log10(peak))));
        // Both were in it: the voice throughout, the clip for its second (the recording also
        // holds the wait before the play, as long as a busy machine makes it; windows 10 ms apart).
        QVERIFY2(soundsNow(call, micHz, -40), qPrintable(levels(call)));
        const std::vector<double> clipLevels = windowedToneDb(call, clipHz);
        QVERIFY2(
            std::count_if(clipLevels.begin(), clipLevels.end(), [](double db) { return db > -30; }) >= 50,
            qPrintable(levels(call)));
    }

    void includeMyMicrophoneOffLeavesTheClipsAlone()
    {
        turnOn();
        play(longClip);
        Recorder recorder(Recorder::Source{virtualMicrophoneName()});
        QVERIFY(recorder.waitUntilRecording());
        QTRY_VERIFY2_WITH_TIMEOUT(voiceAndClips(recorder.samples()),
            qPrintable(levels(lastQuarterSecond(recorder.samples()))), patienceMs);

        microphone->setIncludeMicrophone(false);
        QTRY_VERIFY2_WITH_TIMEOUT(clipsAlone(lastQuarterSecond(recorder.samples())),
            qPrintable(levels(lastQuarterSecond(recorder.samples()))), patienceMs);

        // And back on: the voice returns.
        microphone->setIncludeMicrophone(true);
        QTRY_VERIFY2_WITH_TIMEOUT(voiceAndClips(recorder.samples()),
            qPrintable(levels(lastQuarterSecond(recorder.samples()))), patienceMs);
    }

    void turningItOffRemovesIt()
    {
        turnOn();
        microphone->setOn(false);
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 0, patienceMs);
        QCOMPARE(leftovers(), 0);
        microphone->setOn(true);
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, patienceMs);
    }

    void goesWithTheProgram()
    {
        turnOn();
        microphone.reset();
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 0, patienceMs);
        QCOMPARE(leftovers(), 0);
    }

    void microphoneUnpluggedAndBack()
    {
        turnOn();
        play(longClip);
        QSignalSpy notices(microphone.get(), &CallMicrophone::notice);
        {
            Recorder recorder(Recorder::Source{virtualMicrophoneName()});
            QVERIFY(recorder.waitUntilRecording());
            QTRY_VERIFY2_WITH_TIMEOUT(voiceAndClips(recorder.samples()),
                qPrintable(levels(lastQuarterSecond(recorder.samples()))), patienceMs);

            removeFakeMicrophone();
            QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, patienceMs);
            QCOMPARE(notices.at(0).at(0).toString(),
                QStringLiteral("Microphone disconnected: the call hears the clips alone"));
            QCOMPARE(virtualMicrophones(), 1);
            // The voice leaves the call; the clips stay.
            QTRY_VERIFY2_WITH_TIMEOUT(clipsAlone(lastQuarterSecond(recorder.samples())),
                qPrintable(levels(lastQuarterSecond(recorder.samples()))), patienceMs);
        }

        QVERIFY(addFakeMicrophone());
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, patienceMs);
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("Microphone back in the call"));
        // Listened to afresh: while the virtual microphone was the only input it was also the
        // default one, and the server moves a recording of the default input to the one made
        // default next (the fake microphone itself, which has no clips in it).
        Recorder recorder(Recorder::Source{virtualMicrophoneName()});
        QVERIFY(recorder.waitUntilRecording());
        QTRY_VERIFY2_WITH_TIMEOUT(voiceAndClips(recorder.samples()),
            qPrintable(levels(lastQuarterSecond(recorder.samples()))), patienceMs);
    }

    // The server goes while the microphone's modules are still being made (their requests
    // unanswered), again and again: nothing of those requests is kept or lost (the sanitizer
    // run sees leaks and stray frees), and the microphone comes back whole with the server.
    void serverGoneWithRequestsPending()
    {
        microphone = std::make_unique<CallMicrophone>(makeServerCallMicrophone(feed.get()), feed.get());
        for (int round = 0; round < 3; ++round) {
            microphone->setOn(true);
            QVERIFY(restartServer());
            microphone->setOn(false);
        }
        microphone->setOn(true);
        QVERIFY(addFakeMicrophone());
        QTRY_VERIFY_WITH_TIMEOUT(microphone->isCreated(), patienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, patienceMs);
    }

    void backWithinASecondOfAServerRestart()
    {
        turnOn();
        QVERIFY(restartServer());
        QElapsedTimer sinceRestart;
        sinceRestart.start();
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, recoveryMs);
        qInfo("the virtual microphone was back %lld ms after the server", qlonglong(sinceRestart.elapsed()));
        QVERIFY(addFakeMicrophone());
        Recorder recorder(Recorder::Source{virtualMicrophoneName()});
        QVERIFY(recorder.waitUntilRecording());
        QTRY_VERIFY2_WITH_TIMEOUT(
            soundsNow(recorder.samples(), micHz, -40), qPrintable(levels(recorder.samples())), patienceMs);
        // The clips reach it again too, through the engine's new output.
        play(longClip);
        QTRY_VERIFY2_WITH_TIMEOUT(voiceAndClips(recorder.samples()),
            qPrintable(levels(lastQuarterSecond(recorder.samples()))), patienceMs);
    }
};

int main(int argc, char **argv)
{
    CallMicrophoneHarness::runInside(argc, argv);
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    return TestEnv::run<TestCallMicrophone>(argc, argv);
}

#include "tst_call_microphone.moc"
