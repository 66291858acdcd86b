#include "audio_fixtures.h"
#include "core/audio/audio_service.h"
#include "core/audio/engine/mixer_engine.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

using namespace blorp;

using namespace std::chrono;
using namespace AudioFixtures;

namespace {

const QString longClip = QStringLiteral("assets/long.wav");
const QString otherClip = QStringLiteral("assets/other.wav");
const QString shortClip = QStringLiteral("assets/short.wav");
constexpr milliseconds longLength(2000);
constexpr milliseconds otherLength(1500);
constexpr milliseconds shortLength(400);

struct Event
{
    enum Kind { Playing, Duration, Position } kind;
    qint64 value; // 0/1 for Playing, microseconds otherwise
    qint64 at; // milliseconds since the recorder started
};

// Everything the service tells its listeners, in the order it arrives.
class Recorder : public QObject
{
public:
    explicit Recorder(AudioService &service)
    {
        clock.start();
        connect(&service, &AudioService::onPlayingChanged, this, [this](bool playing) {
            events.push_back({Event::Playing, playing, clock.elapsed()});
        });
        connect(&service, &AudioService::onDurationChanged, this, [this](microseconds d) {
            events.push_back({Event::Duration, d.count(), clock.elapsed()});
        });
        connect(&service, &AudioService::onPositionChanged, this, [this](microseconds p) {
            events.push_back({Event::Position, p.count(), clock.elapsed()});
        });
    }

    // Playing and duration events from `from` on, as text: "true", "false" or a length in ms.
    QStringList changes(qsizetype from = 0) const
    {
        QStringList out;
        for (qsizetype i = from; i < events.size(); ++i) {
            if (events[i].kind == Event::Playing)
                out << (events[i].value ? QStringLiteral("true") : QStringLiteral("false"));
            else if (events[i].kind == Event::Duration)
                out << QString::number(events[i].value / 1000);
        }
        return out;
    }
    QList<qint64> positions(qsizetype from = 0) const
    {
        QList<qint64> out;
        for (qsizetype i = from; i < events.size(); ++i)
            if (events[i].kind == Event::Position)
                out << events[i].value;
        return out;
    }
    qsizetype count(Event::Kind kind, qsizetype from = 0) const
    {
        return std::count_if(
            events.begin() + from, events.end(), [kind](const Event &e) { return e.kind == kind; });
    }
    bool waitFor(Event::Kind kind, qsizetype from = 0, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return count(kind, from) > 0; }, timeoutMs);
    }
    bool waitForPosition(milliseconds atLeast, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [&] { return !positions().isEmpty() && positions().last() >= microseconds(atLeast).count(); },
            timeoutMs);
    }

    QElapsedTimer clock;
    QList<Event> events;
};

// Whole milliseconds between two positions, truncated toward zero.
qint64 movedMs(qint64 fromUs, qint64 toUs)
{
    return duration_cast<milliseconds>(microseconds(toUs - fromUs)).count();
}

// Consecutive reported positions are more than 30 ms apart.
bool positionsStepByMoreThan30ms(const QList<qint64> &positions)
{
    for (qsizetype i = 1; i < positions.size(); ++i)
        if (std::abs(movedMs(positions[i - 1], positions[i])) <= 30)
            return false;
    return true;
}

} // namespace

// What both test classes share: the service and a ready catalogue of three clips.
class ServiceTest : public QObject
{
protected:
    AudioService &service = AudioService::instance();

    void ready()
    {
        await(service.init());
        await(service.loadFromBytes(longClip, toneWav(longLength)));
        await(service.loadFromBytes(otherClip, toneWav(otherLength, 44100, 2)));
        await(service.loadFromBytes(shortClip, toneWav(shortLength)));
    }

    // Plays and waits until the service has said so.
    void startAndWait(Recorder &recorder, const QString &path)
    {
        const qsizetype from = recorder.events.size();
        QVERIFY(await(service.play(path)));
        QVERIFY(QTest::qWaitFor([&] { return recorder.count(Event::Duration, from) > 0; }, 10000));
    }

    // Lets the position poll run `times` more times and delivers what it said. A check that
    // nothing more is said waits for the poll that would say it, not for time.
    bool pollRan(int times = 3)
    {
        auto *poll = service.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
        if (!poll || !poll->isActive())
            return false;
        QSignalSpy ticks(poll, &QTimer::timeout);
        if (!QTest::qWaitFor([&] { return ticks.size() >= times; }, 10000))
            return false;
        QCoreApplication::processEvents();
        return true;
    }
};

// The service is one per process and is never reset, so what it does before and at its first
// init is tested in processes of its own: TestAudioService starts this test program again
// with BLORP_FRESH_SERVICE set, once for each of these functions.
class TestFreshAudioService : public ServiceTest
{
    Q_OBJECT

private slots:
    void uninitialisedServiceRefusesWork()
    {
        Recorder recorder(service);

        auto loading = service.loadFromBytes(longClip, toneWav(100ms));
        QVERIFY2(loading.isReady(), "fails at once");
        try {
            await(std::move(loading));
            QFAIL("loaded before init");
        } catch (const std::logic_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                QStringLiteral("AudioService not initialized. Call init() first."));
        }

        QCOMPARE(await(service.play(longClip)), false);
        service.stop();
        QCOMPARE(service.position(), 0us);
        // Nothing polls before init, so anything said was posted by the calls above.
        QVERIFY(!service.findChild<QTimer *>());
        QCoreApplication::processEvents();
        QVERIFY(recorder.events.isEmpty());
    }

    void initTwiceStartsOnce()
    {
        // Two overlapping calls and a late one.
        auto first = service.init();
        auto second = service.init();
        await(std::move(first));
        await(std::move(second));
        await(service.init());
        ready();
        // One poll: a second one would report positions between the first one's, less than
        // a poll period apart.
        Recorder recorder(service);
        startAndWait(recorder, longClip);
        QVERIFY(QTest::qWaitFor([&] { return recorder.positions().size() >= 8; }, 10000));
        QVERIFY(positionsStepByMoreThan30ms(recorder.positions()));
    }
};

class TestAudioService : public ServiceTest
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        service.stop();
        QCoreApplication::processEvents(); // the last test's events stay with it
    }

    void everyUserGetsTheSameInstance() { QCOMPARE(&AudioService::instance(), &service); }

    // An engine handed over once the service exists would never be played through: refused,
    // and the service keeps the engine it has.
    void anEngineHandedOverTooLateIsRefused()
    {
        MixerEngine late(nullptr);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, AudioService::useEngine(late));
        QCOMPARE(&AudioService::instance(), &service);
    }

    void freshService_data()
    {
        QTest::addColumn<QString>("function");
        QTest::newRow("before init") << QStringLiteral("uninitialisedServiceRefusesWork");
        QTest::newRow("overlapping inits") << QStringLiteral("initTwiceStartsOnce");
    }
    void freshService()
    {
        QFETCH(QString, function);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BLORP_FRESH_SERVICE"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {function});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : TestFreshAudioService::" + function.toUtf8() + "()"),
            output.constData());
    }

    void loadingTwiceLoadsOnce()
    {
        ready();
        // The path is already loaded: the call goes nowhere near the engine, and other bytes
        // under the same path do not replace the clip.
        auto again = service.loadFromBytes(longClip, toneWav(300ms));
        QVERIFY(again.isReady());
        Recorder recorder(service);
        startAndWait(recorder, longClip);
        QCOMPARE(recorder.changes(), QStringList({"true", "2000"}));

        // Two overlapping loads of a new path both finish with the clip loaded.
        const QString path = QStringLiteral("assets/overlap.wav");
        auto first = service.loadFromBytes(path, toneWav(700ms));
        auto second = service.loadFromBytes(path, toneWav(900ms));
        await(std::move(second));
        await(std::move(first));
        startAndWait(recorder, path);
        QCOMPARE(recorder.changes(), QStringList({"true", "2000", "true", "700"}));
    }

    void failedLoadCanBeRetried()
    {
        ready();
        const QString path = QStringLiteral("assets/damaged.wav");
        await(service.loadFromBytes(path, QByteArray("RIFF and then nothing useful")));
        Recorder recorder(service);
        QCOMPARE(await(service.play(path)), false);
        QVERIFY(pollRan());
        QVERIFY(recorder.events.isEmpty());

        await(service.loadFromBytes(path, toneWav(600ms)));
        startAndWait(recorder, path);
        QCOMPARE(recorder.changes(), QStringList({"true", "600"}));
    }

    void eventsArriveAfterTheCallReturns()
    {
        ready();
        bool insideCall = false;
        bool deliveredInside = false;
        Recorder recorder(service);
        auto watch = [&] { deliveredInside = deliveredInside || insideCall; };
        connect(&service, &AudioService::onPlayingChanged, &recorder, watch);
        connect(&service, &AudioService::onDurationChanged, &recorder, watch);

        insideCall = true;
        auto playing = service.play(longClip);
        insideCall = false;
        QVERIFY(await(std::move(playing)));
        QVERIFY(recorder.waitFor(Event::Duration));

        insideCall = true;
        service.stop();
        insideCall = false;
        QVERIFY(recorder.waitFor(Event::Playing, 2));
        QVERIFY(!deliveredInside);
        QCOMPARE(recorder.changes(), QStringList({"true", "2000", "false"}));
    }

    void playingAnUnknownPathChangesNothing()
    {
        ready();
        Recorder recorder(service);
        startAndWait(recorder, longClip);
        QVERIFY(recorder.waitForPosition(100ms));
        const qsizetype mark = recorder.events.size();

        QCOMPARE(await(service.play(QStringLiteral("assets/never loaded.wav"))), false);
        QCOMPARE(await(service.play(QString())), false);
        // The clip goes on: its positions keep coming and nothing else is said.
        const qint64 before = recorder.positions().last();
        QVERIFY(QTest::qWaitFor([&] { return recorder.positions().last() > before + 100'000; }, 10000));
        QCOMPARE(recorder.changes(mark), QStringList());
        QVERIFY(service.position() > microseconds(before));
    }

    void replayRestartsWithoutFalse()
    {
        ready();
        Recorder recorder(service);
        startAndWait(recorder, longClip);
        QVERIFY(recorder.waitForPosition(400ms));
        const qsizetype mark = recorder.events.size();

        startAndWait(recorder, longClip);
        QVERIFY2(service.position() < 300ms, "a replay starts from the beginning");
        QVERIFY(QTest::qWaitFor([&] { return !recorder.positions(mark).isEmpty(); }, 10000));
        QVERIFY(recorder.positions(mark).first() < 300'000);
        QCOMPARE(recorder.changes(), QStringList({"true", "2000", "true", "2000"}));
    }

    void replacingAClipSaysTrueTwice()
    {
        ready();
        Recorder recorder(service);
        startAndWait(recorder, longClip);
        startAndWait(recorder, otherClip);
        QVERIFY(pollRan());
        QCOMPARE(recorder.changes(), QStringList({"true", "2000", "true", "1500"}));
    }

    void stopSaysFalseOnce()
    {
        ready();
        Recorder recorder(service);
        service.stop(); // nothing playing: nothing to say
        QVERIFY(pollRan());
        QVERIFY(recorder.events.isEmpty());

        startAndWait(recorder, longClip);
        QVERIFY(recorder.waitForPosition(100ms));
        service.stop();
        service.stop();
        QCOMPARE(service.position(), 0us);
        QVERIFY(recorder.waitFor(Event::Playing, recorder.events.size()));
        const qsizetype afterFalse = recorder.events.size();
        // The poll finds no voice and stays silent.
        QVERIFY(pollRan(6));
        QCOMPARE(recorder.events.size(), afterFalse);
        QCOMPARE(recorder.changes(), QStringList({"true", "2000", "false"}));
    }

    void clipEndsByItself()
    {
        ready();
        {
            // Let one clip end first, so that the poll measures from zero (see below).
            Recorder first(service);
            startAndWait(first, shortClip);
            QVERIFY(QTest::qWaitFor([&] { return first.changes().size() == 3; }, 10000));
        }
        Recorder recorder(service);
        QElapsedTimer sinceStart;
        sinceStart.start();
        startAndWait(recorder, shortClip);
        QVERIFY(QTest::qWaitFor([&] { return recorder.changes().size() == 3; }, 10000));
        const qint64 endedAfter = sinceStart.elapsed();
        QCOMPARE(recorder.changes(), QStringList({"true", "400", "false"}));
        QCOMPARE(recorder.events.last().kind, Event::Playing);

        // Not before the clip could have ended; found at all: the wait above.
        QVERIFY2(endedAfter >= 300, qPrintable(QString::number(endedAfter)));
        // Neither a final nor a zero position is reported.
        const QList<qint64> positions = recorder.positions();
        QVERIFY(!positions.isEmpty());
        for (qint64 p : positions)
            QVERIFY2(p > 30'000 && p < 400'000, qPrintable(QString::number(p)));
        QVERIFY(positionsStepByMoreThan30ms(positions));
        QVERIFY(pollRan(4));
        QCOMPARE(recorder.events.last().kind, Event::Playing);
        QCOMPARE(service.position(), 0us);
    }

    void firstPositionOfTheNextClip_data()
    {
        QTest::addColumn<QString>("howTheFirstEnds");
        QTest::newRow("ended by itself") << "end";
        QTest::newRow("stopped") << "stop";
        QTest::newRow("replaced") << "replace";
    }
    void firstPositionOfTheNextClip()
    {
        QFETCH(QString, howTheFirstEnds);
        ready();
        Recorder recorder(service);
        qint64 reference = 0;
        if (howTheFirstEnds == QLatin1String("end")) {
            // After an end the poll measures from zero again.
            startAndWait(recorder, shortClip);
            QVERIFY(QTest::qWaitFor([&] { return recorder.changes().size() == 3; }, 10000));
        } else {
            // After a stop or a replacement it measures from the old clip's last reported position.
            startAndWait(recorder, longClip);
            QVERIFY(recorder.waitForPosition(500ms));
            reference = recorder.positions().last();
            if (howTheFirstEnds == QLatin1String("stop"))
                service.stop();
        }
        const qsizetype mark = recorder.events.size();
        startAndWait(recorder, otherClip);
        QVERIFY(QTest::qWaitFor([&] { return recorder.positions(mark).size() >= 4; }, 10000));
        const QList<qint64> positions = recorder.positions(mark);
        QVERIFY2(std::abs(movedMs(reference, positions.first())) > 30,
            qPrintable(QString::number(positions.first())));
        if (reference > 0)
            QVERIFY2(
                positions.first() < reference, "reported on an early tick, long before the old position");
        QVERIFY(positionsStepByMoreThan30ms(positions));
    }
};

int main(int argc, char **argv)
{
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (qEnvironmentVariableIsSet("BLORP_FRESH_SERVICE"))
        return TestEnv::run<TestFreshAudioService>(argc, argv);
    return TestEnv::run<TestAudioService>(argc, argv);
}
#include "tst_audio_service.moc"
