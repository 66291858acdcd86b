// The machine without a sound server: neither PipeWire nor PulseAudio answers, so the engine
// renders silently in real time, says so once, and playback behaves as usual.

#include "audio_fixtures.h"
#include "core/audio/audio_service.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/output/sound_server.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace blorp;

using namespace std::chrono;
using namespace AudioFixtures;

namespace {

const QString notice = QStringLiteral("Blorptastic: no audio output device found; playing silently.");
int noticeCount = 0;
QtMessageHandler previousHandler = nullptr;

void countNotices(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == notice)
        ++noticeCount;
    previousHandler(type, context, message);
}

// The engine as the program makes it, on the desktop's server; never disposed, like the program's.
MixerEngine &engine()
{
    static auto *made = new MixerEngine(makeServerOutput);
    return *made;
}

} // namespace

class TestAudioFallback : public QObject
{
    Q_OBJECT

    AudioService &service = AudioService::instance();

private slots:
    void startsSilentlyAndSaysSoOnce()
    {
        previousHandler = qInstallMessageHandler(countNotices);
        auto first = service.init();
        auto second = service.init();
        await(std::move(first));
        await(std::move(second));
        await(service.init());
        qInstallMessageHandler(previousHandler);

        QVERIFY(engine().isSilent());
        QCOMPARE(noticeCount, 1);
    }

    void playsInRealTime()
    {
        await(service.loadFromBytes(QStringLiteral("assets/clip.wav"), toneWav(600ms)));
        // A context object of this test's own, so nothing outlives the lists below.
        QObject listening;
        QList<qint64> positions;
        QList<bool> playing;
        connect(&service, &AudioService::onPositionChanged, &listening,
            [&](microseconds p) { positions << p.count(); });
        connect(&service, &AudioService::onPlayingChanged, &listening, [&](bool p) { playing << p; });

        QElapsedTimer clock;
        clock.start();
        QVERIFY(await(service.play(QStringLiteral("assets/clip.wav"))));
        QVERIFY(QTest::qWaitFor([&] { return playing.size() == 2; }, 10000));
        const qint64 endedAfter = clock.elapsed();
        QCOMPARE(playing, QList<bool>({true, false}));
        // Not instant: the silent mix runs at the pace of the clock (not stuck: the wait above).
        QVERIFY2(endedAfter >= 500, qPrintable(QString::number(endedAfter)));
        QVERIFY(positions.size() >= 3);
        QVERIFY(std::is_sorted(positions.begin(), positions.end()));
        QVERIFY(positions.last() < 600'000);
    }

    // Idle, the silent mix stops rendering; a play after that runs at the pace of the clock again.
    void wakesFromIdleInRealTime()
    {
        QVERIFY(QTest::qWaitFor([] { return engine().isIdle(); }, 5000));
        QVERIFY(engine().outputStatus().silent);
        QVERIFY(engine().outputStatus().current.isEmpty());
        QSignalSpy playing(&service, &AudioService::onPlayingChanged);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(await(service.play(QStringLiteral("assets/clip.wav"))));
        QVERIFY(QTest::qWaitFor([&] { return playing.size() == 2; }, 10000));
        QCOMPARE(playing.at(1).at(0).toBool(), false);
        QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
    }
};

int main(int argc, char **argv)
{
    // Both servers are looked for, each at a place where none runs, as on a machine without one.
    qputenv("BLORP_AUDIO_OUTPUT", "auto");
    TestEnv::prepare();
    const QByteArray nowhere = TestEnv::home().path().toUtf8() + "/no-server";
    qputenv("PULSE_SERVER", "unix:" + nowhere + "/pulse");
    qputenv("PIPEWIRE_RUNTIME_DIR", nowhere);
    qunsetenv("PIPEWIRE_REMOTE");
    QCoreApplication app(argc, argv);
    AudioService::useEngine(engine());
    TestAudioFallback tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_audio_fallback.moc"
