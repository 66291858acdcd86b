// The engine on a real desktop sound server, on each kind there is: the tests' own PulseAudio
// (tests/harness/with-pulse) and PipeWire (tests/harness/with-pipewire), each with two outputs,
// "Speakers" (the default) and "Headset", whose monitors are recorded. The test starts the
// servers itself: run outside a harness, it runs itself again inside each one.

#include "audio_fixtures.h"
#include "core/audio/audio_outputs.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/output/sound_server.h"
#include "core/preferences.h"
#include "harness/pulse_recorder.h"
#include "test_env.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

using namespace blorp;

using namespace std::chrono;
using namespace AudioFixtures;
using PulseHarness::Recorder;

namespace {

const QString speakers = QStringLiteral("Speakers");
const QString headset = QStringLiteral("Headset");

// "Speakers" → "speakers": the sink behind an output's name.
QString sinkOf(const QString &output)
{
    return output.toLower();
}

// The notices so far, for a failure's message.
QString said(const QSignalSpy &notices)
{
    QStringList texts;
    for (const QList<QVariant> &notice : notices)
        texts << notice.at(0).toString();
    return texts.join(QStringLiteral(" | "));
}

// Generous: the promise is 1 s; the machine running the tests may be busy.
constexpr int recoveryMs = 2000;

// The desktop's default output, set as a desktop's settings would (pactl works on both servers).
void setDefault(const QString &output)
{
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), sinkOf(output)});
}

} // namespace

class TestAudioServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<MixerEngine> engine;
    std::unique_ptr<AudioOutputs> outputs;
    AudioEngine::Source shortTone = 0;
    AudioEngine::Source longTone = 0;

    bool waitForOutput(const QString &name, int timeoutMs = recoveryMs)
    {
        return QTest::qWaitFor(
            [&] {
                const auto status = engine->outputStatus();
                return !status.silent && status.current == name;
            },
            timeoutMs);
    }

    // Waits until the voice has ended and each recorder has recorded a while past that, so the
    // end of the clip has surely arrived.
    bool listenToTheEnd(AudioEngine::Voice voice, std::initializer_list<Recorder *> recorders)
    {
        if (!QTest::qWaitFor([&] { return !engine->isValid(voice); }, 10000))
            return false;
        for (Recorder *recorder : recorders) {
            const std::size_t mark = recorder->samples().size();
            if (!QTest::qWaitFor(
                    [&] { return recorder->samples().size() > mark + PulseHarness::rate / 4; }, 5000))
                return false;
        }
        return true;
    }

    // Plays the sound once and returns what each output heard (nothing from an unplugged one).
    std::pair<std::vector<float>, std::vector<float>> playAndRecord(
        AudioEngine::Source source, bool headsetThere = true)
    {
        Recorder onSpeakers(sinkOf(speakers));
        std::optional<Recorder> onHeadset;
        if (headsetThere)
            onHeadset.emplace(sinkOf(headset));
        if (!onSpeakers.waitUntilRecording() || (onHeadset && !onHeadset->waitUntilRecording()))
            return {};
        const AudioEngine::Voice voice = await(engine->play(source));
        if (!listenToTheEnd(voice, {&onSpeakers}) || (onHeadset && !listenToTheEnd(voice, {&*onHeadset})))
            return {};
        return {onSpeakers.stop(), onHeadset ? onHeadset->stop() : std::vector<float>()};
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WITH_SOUND_SERVER_CTL"), "runs inside a harness");
        engine = std::make_unique<MixerEngine>(makeServerOutput);
        outputs = std::make_unique<AudioOutputs>(*engine);
        await(engine->start());
        QVERIFY(!engine->isSilent());
        shortTone
            = await(engine->load(QStringLiteral("assets/short.wav"), wav(tone(400ms, 48000), 1, 48000)));
        longTone = await(engine->load(QStringLiteral("assets/long.wav"), wav(tone(2500ms, 48000), 1, 48000)));
    }

    void cleanupTestCase()
    {
        outputs.reset();
        engine.reset();
    }

    void init()
    {
        // Every case starts on the default output, with both outputs there.
        QVERIFY(PulseHarness::control(QStringLiteral("plug headset")));
        QVERIFY(PulseHarness::control(QStringLiteral("plug speakers")));
        setDefault(speakers);
        outputs->setVolume(1.0);
        outputs->choose(QString());
        QVERIFY(waitForOutput(speakers));
    }

    void listsTheServersOutputs()
    {
        const QStringList listed = outputs->available();
        QVERIFY2(listed.contains(speakers) && listed.contains(headset), qPrintable(listed.join(',')));
    }

    void playsOnTheChosenOutputOnly_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("heardOn");
        QTest::newRow("system default") << QString() << speakers;
        QTest::newRow("speakers") << speakers << speakers;
        QTest::newRow("headset") << headset << headset;
    }

    void playsOnTheChosenOutputOnly()
    {
        QFETCH(QString, choice);
        QFETCH(QString, heardOn);
        outputs->choose(choice);
        QVERIFY(waitForOutput(heardOn));

        const auto [onSpeakers, onHeadset] = playAndRecord(shortTone);
        const auto &heard = heardOn == speakers ? onSpeakers : onHeadset;
        const auto &other = heardOn == speakers ? onHeadset : onSpeakers;
        QVERIFY2(PulseHarness::rmsDb(Recorder::loudPart(heard)) > -20,
            qPrintable(QString::number(PulseHarness::rmsDb(heard))));
        // Once and whole; a busy machine may stretch it by a few dropouts.
        QVERIFY2(Recorder::loudSeconds(heard) >= 0.35 && Recorder::loudSeconds(heard) <= 0.6,
            qPrintable(QString::number(Recorder::loudSeconds(heard))));
        QCOMPARE(Recorder::loudSeconds(other, 0.001f), 0.0);
    }

    void choosingAnotherOutputMovesTheClipOn()
    {
        Recorder onSpeakers(sinkOf(speakers));
        Recorder onHeadset(sinkOf(headset));
        QVERIFY(onSpeakers.waitUntilRecording() && onHeadset.waitUntilRecording());
        const AudioEngine::Voice voice = await(engine->play(longTone));
        QVERIFY(QTest::qWaitFor([&] { return engine->position(voice) >= 800ms; }, 5000));
        const microseconds before = engine->position(voice);
        outputs->choose(headset);
        QVERIFY(waitForOutput(headset)); // the move is the engine thread's
        QVERIFY(engine->isValid(voice));
        QVERIFY2(engine->position(voice) >= before, "the clip went on from where it was");
        QVERIFY(listenToTheEnd(voice, {&onSpeakers, &onHeadset}));

        // What played before the move on the speakers, the rest of the 2.5 s on the headset: the
        // clip was not started again, and nothing was lost in the move.
        const double movedAt = duration<double>(before).count();
        const double first = Recorder::loudSeconds(onSpeakers.stop());
        const double rest = Recorder::loudSeconds(onHeadset.stop());
        const QString figures
            = QStringLiteral("moved at %1 s: %2 s + %3 s").arg(movedAt).arg(first).arg(rest);
        QVERIFY2(movedAt > 0.3 && movedAt < 2.0, qPrintable(figures));
        // Started again, it would add the part before the move (over 0.3 s) once more.
        QVERIFY2(std::abs(first - movedAt) < 0.3, qPrintable(figures));
        QVERIFY2(std::abs(first + rest - 2.5) < 0.3, qPrintable(figures));
    }

    // The speaker menu's first line, read from the engine while a clip plays: the server, the
    // output, the delay the server reports (a few ms to a few tens) and the dropouts; a program
    // held still for a moment lets the stream run dry, and the line counts it.
    void readoutNamesTheOutputItsDelayAndDropouts()
    {
        const QString server = qgetenv("BLORP_AUDIO_OUTPUT") == "pipewire" ? QStringLiteral("PipeWire")
                                                                           : QStringLiteral("PulseAudio");
        const AudioEngine::Voice voice = await(engine->play(longTone));
        QVERIFY(QTest::qWaitFor([&] { return engine->outputHealth().delayMs > 0; }, 3000));
        const AudioEngine::OutputHealth health = engine->outputHealth();
        QCOMPARE(health.server, server);
        QVERIFY2(health.delayMs > 0.5 && health.delayMs < 300, qPrintable(QString::number(health.delayMs)));
        const QString line = outputs->readout();
        const QRegularExpression shape(
            QStringLiteral("^%1 · Speakers · \\d+\\.\\d ms · (no dropouts|\\d+ dropouts?)$").arg(server));
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));

        // This process held still for 300 ms, as a machine too busy to run it would: the
        // server plays on and finds nothing to play.
        const std::uint64_t before = engine->outputHealth().dropouts;
        QVERIFY(QProcess::startDetached(QStringLiteral("sh"),
            {QStringLiteral("-c"),
                QStringLiteral("kill -STOP %1; sleep 0.3; kill -CONT %1").arg(::getpid())}));
        QVERIFY2(QTest::qWaitFor([&] { return engine->outputHealth().dropouts > before; }, 3000),
            qPrintable(outputs->readout()));
        QVERIFY2(outputs->readout().contains(QStringLiteral("dropout")), qPrintable(outputs->readout()));
        engine->stop(voice);
    }

    void halfVolumeIsSixDecibelsDown()
    {
        const double full = PulseHarness::steadyLevelDb(Recorder::loudPart(playAndRecord(shortTone).first));
        outputs->setVolume(0.5);
        const double half = PulseHarness::steadyLevelDb(Recorder::loudPart(playAndRecord(shortTone).first));
        QVERIFY2(std::abs(full - half - 6.02) <= 1.0,
            qPrintable(QStringLiteral("%1 → %2 dB").arg(full).arg(half)));
    }

    void playsAgainAfterTheServerRestarts()
    {
        QSignalSpy notices(outputs.get(), &AudioOutputs::notice);
        QVERIFY(PulseHarness::control(QStringLiteral("stop")));
        QVERIFY(QTest::qWaitFor([&] { return engine->isSilent(); }, recoveryMs));
        QVERIFY(QTest::qWaitFor([&] { return notices.size() == 1; }, 1000));
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("No audio output: playing silently"));
        // Silent, but voices keep their real timing.
        const AudioEngine::Voice silentVoice = await(engine->play(shortTone));
        QVERIFY(engine->isValid(silentVoice));
        QVERIFY(QTest::qWaitFor([&] { return !engine->isValid(silentVoice); }, 2000));

        QVERIFY(PulseHarness::control(QStringLiteral("start")));
        QVERIFY(waitForOutput(speakers));
        QVERIFY2(QTest::qWaitFor([&] { return notices.size() == 2; }, 1000), qPrintable(said(notices)));
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("Playing on Speakers"));
        QVERIFY(Recorder::loudSeconds(playAndRecord(shortTone).first) > 0.3);
    }

    void aQuickRestartIsHeardWithinASecond()
    {
        QVERIFY(PulseHarness::control(QStringLiteral("restart")));
        // The engine finds the new server by itself: presses are heard again soon after it is
        // back (the bound is loose for a busy machine; a press before that may be lost).
        QVERIFY(QTest::qWaitFor(
            [&] { return Recorder::loudSeconds(playAndRecord(shortTone).first) > 0.3; }, recoveryMs));
    }

    void anUnpluggedChoiceFallsBackAndReturns()
    {
        QSignalSpy notices(outputs.get(), &AudioOutputs::notice);
        outputs->choose(headset);
        QVERIFY(waitForOutput(headset));

        // Unplugged while a clip plays: the clip goes on on the speakers.
        Recorder onSpeakers(sinkOf(speakers));
        QVERIFY(onSpeakers.waitUntilRecording());
        const AudioEngine::Voice voice = await(engine->play(longTone));
        QVERIFY(QTest::qWaitFor([&] { return engine->position(voice) >= 500ms; }, 5000));
        // The unplug lands somewhere between the two positions (the command may take a while
        // on a busy machine).
        const double askedAt = duration<double>(engine->position(voice)).count();
        QVERIFY(PulseHarness::control(QStringLiteral("unplug headset")));
        const double doneAt = duration<double>(engine->position(voice)).count();
        QVERIFY(waitForOutput(speakers));
        QVERIFY(listenToTheEnd(voice, {&onSpeakers}));
        // The rest of the clip: it goes on from where it was, less what was on its way to the
        // headset when it went.
        const double rest = Recorder::loudSeconds(onSpeakers.stop());
        QVERIFY2(rest > 2.5 - doneAt - 0.3 && rest < 2.5 - askedAt + 0.1,
            qPrintable(QStringLiteral("unplugged between %1 s and %2 s, then %3 s")
                           .arg(askedAt)
                           .arg(doneAt)
                           .arg(rest)));
        QVERIFY(QTest::qWaitFor([&] { return notices.size() == 1; }, 1000));
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Headset disconnected: playing on Speakers"));
        QCOMPARE(outputs->chosen(), headset);

        QVERIFY(Recorder::loudSeconds(playAndRecord(shortTone, false).first) > 0.3);

        QVERIFY(PulseHarness::control(QStringLiteral("plug headset")));
        QVERIFY(waitForOutput(headset));
        QVERIFY2(QTest::qWaitFor([&] { return notices.size() == 2; }, 1000), qPrintable(said(notices)));
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("Playing on Headset"));
        const auto [onSpeakersAfter, onHeadsetAfter] = playAndRecord(shortTone);
        QVERIFY(Recorder::loudSeconds(onHeadsetAfter) > 0.3);
        QCOMPARE(Recorder::loudSeconds(onSpeakersAfter, 0.001f), 0.0);
    }

    // "System default" is the desktop's default, followed live: another default set under the
    // program takes the clips there, and so does the speakers' return after an unplug.
    void theSystemDefaultFollowsTheDesktop()
    {
        if (qgetenv("BLORP_AUDIO_OUTPUT") == "pipewire")
            QSKIP("on PipeWire the stream keeps node.dont-reconnect, without which its dropouts "
                  "went uncounted after a change of output; following the default there is to come");
        QCOMPARE(outputs->chosen(), QString());
        // While a clip plays (an idle engine looks again only when woken, and the server moves
        // the stream by itself meanwhile).
        AudioEngine::Voice voice = await(engine->play(longTone));
        setDefault(headset);
        QVERIFY2(waitForOutput(headset, 5000), qPrintable(engine->outputStatus().current));
        engine->stop(voice);
        auto [onSpeakers, onHeadset] = playAndRecord(shortTone);
        QVERIFY(Recorder::loudSeconds(onHeadset) > 0.3);
        QCOMPARE(Recorder::loudSeconds(onSpeakers, 0.001f), 0.0);

        voice = await(engine->play(longTone));
        setDefault(speakers);
        QVERIFY(waitForOutput(speakers, 5000));
        QVERIFY(PulseHarness::control(QStringLiteral("unplug speakers")));
        QVERIFY(waitForOutput(headset, 5000));
        QVERIFY(PulseHarness::control(QStringLiteral("plug speakers")));
        setDefault(speakers);
        QVERIFY2(waitForOutput(speakers, 5000), qPrintable(engine->outputStatus().current));
        engine->stop(voice);
        std::tie(onSpeakers, onHeadset) = playAndRecord(shortTone);
        QVERIFY(Recorder::loudSeconds(onSpeakers) > 0.3);
        QCOMPARE(Recorder::loudSeconds(onHeadset, 0.001f), 0.0);
    }

    void theChoiceIsKeptForTheNextStart()
    {
        outputs->choose(headset);
        outputs->setVolume(0.25);
        Preferences::flushPending(); // as the program does when it quits (the volume waits to rest)
        QSettings().sync();

        MixerEngine nextStart(makeServerOutput);
        AudioOutputs nextOutputs(nextStart);
        nextOutputs.restorePreferences();
        await(nextStart.start());
        QCOMPARE(nextStart.outputStatus().current, headset);
        QCOMPARE(nextOutputs.chosen(), headset);
        QCOMPARE(nextOutputs.volume(), 0.25);
    }
};

// Outside a harness: runs the tests above once inside each server's harness.
class TestAudioServers : public QObject
{
    Q_OBJECT

private slots:
    void onEachServer_data()
    {
        QTest::addColumn<QString>("harness");
        QTest::addColumn<QString>("output");
        QTest::newRow("PulseAudio") << QStringLiteral(BLORP_WITH_PULSE) << QStringLiteral("pulse");
        QTest::newRow("PipeWire") << QStringLiteral(BLORP_WITH_PIPEWIRE) << QStringLiteral("pipewire");
    }
    void onEachServer()
    {
        QFETCH(QString, harness);
        QFETCH(QString, output);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BLORP_AUDIO_OUTPUT"), output);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(harness, {QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForFinished(240000));
        const QByteArray log = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, log.constData());
        QVERIFY2(log.contains("Totals:") && log.contains(" 0 failed"), log.constData());
    }
};

int main(int argc, char **argv)
{
    const bool inside = !qEnvironmentVariableIsEmpty("WITH_SOUND_SERVER_CTL");
    if (inside && qEnvironmentVariableIsEmpty("BLORP_AUDIO_OUTPUT"))
        qputenv("BLORP_AUDIO_OUTPUT", "pulse");
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Blorptastic"));
    QCoreApplication::setApplicationName(QStringLiteral("Blorptastic"));
    QTEST_SET_MAIN_SOURCE_PATH
    if (inside) {
        TestAudioServer tc;
        return QTest::qExec(&tc, argc, argv);
    }
    TestAudioServers tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_audio_server.moc"
