// The program beside a sound server that hangs (its daemon stopped with SIGSTOP, as one stuck
// on a bad device is): it comes up and answers its remote, plays (silently), takes an output
// chosen on the command line and the call microphone, joins the server once it answers again
// without a restart, and quits promptly whatever the server does. Runs beside the tests' own
// PulseAudio, and (tst_hung_server_pipewire) their own PipeWire.

#include "core/call_microphone_harness.h"
#include "remote/http_client.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>

#include <csignal>

using namespace CallMicrophoneHarness;

namespace {

constexpr quint16 boardPort = 8420;

QProcessEnvironment appEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No system bus: the advertisement fails at once and stays off the network.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
        QStringLiteral("unix:path=/nonexistent/blorptastic-test-bus"));
    return env;
}

// The program's streams on the server ("Clips"), as pactl lists them (pipewire-pulse on PipeWire).
int ourStreams()
{
    return int(pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")})
                   .count(QStringLiteral("media.name = \"Clips\"")));
}

// Milliseconds until `done` holds, polling; -1 when it did not within `limit`.
template <typename Done> qint64 millisecondsUntil(Done done, int limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit)
            return -1;
        QTest::qWait(20);
    }
    return clock.elapsed();
}

class App
{
public:
    explicit App(const QStringList &arguments)
    {
        process.setProcessEnvironment(appEnvironment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(
            QStringLiteral(BLORPTASTIC_BIN), QStringList{QStringLiteral("--remote-control")} + arguments);
    }
    ~App()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Milliseconds from SIGTERM to the end; -1 when it did not end within `limit`.
    qint64 quit(int limit)
    {
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(limit))
            return -1;
        return clock.elapsed();
    }

    QProcess process;
};

} // namespace

class TestHungServer : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!TestHttp::portFree(boardPort))
            QSKIP("port 8420 is taken by another program on this machine");
    }

    // Whatever happens, the server goes on afterwards.
    void cleanup() { QVERIFY(PulseHarness::control(QStringLiteral("resume"))); }

    void comesUpPlaysAndQuitsWhileTheServerHangs_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("plain") << QStringList();
        QTest::newRow("an output chosen")
            << QStringList{QStringLiteral("--output"), QStringLiteral("Headset")};
        QTest::newRow("the call microphone") << QStringList{QStringLiteral("--call-microphone")};
    }

    void comesUpPlaysAndQuitsWhileTheServerHangs()
    {
        QFETCH(QStringList, arguments);
        QVERIFY(PulseHarness::control(QStringLiteral("hang")));
        App app(arguments);
        const qint64 up = millisecondsUntil(
            [] { return TestHttp::curl(boardPort, "GET", "/info").status == 200; }, 30000);
        qInfo("the remote answered %lld ms after the start", static_cast<long long>(up));
        QVERIFY2(up >= 0, "the board did not come up under a hung server");

        QElapsedTimer played;
        played.start();
        QCOMPARE(TestHttp::curl(boardPort, "POST", "/play/random").status, 200);
        qInfo("a play was answered in %lld ms", static_cast<long long>(played.elapsed()));

        const qint64 quitting = app.quit(10000);
        qInfo("SIGTERM to the end: %lld ms", static_cast<long long>(quitting));
        QVERIFY2(quitting >= 0, "did not quit under a hung server");
        // A second is promised; the bound leaves room for a loaded machine and the sanitizers.
        QVERIFY2(quitting < 5000, QByteArray::number(quitting));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
    }

    // Started under a hung server, the program plays on it as soon as it answers, without a
    // restart, and takes it all down as it quits.
    void joinsTheServerWhenItAnswers()
    {
        QVERIFY(PulseHarness::control(QStringLiteral("hang")));
        App app({});
        QVERIFY(
            millisecondsUntil([] { return TestHttp::curl(boardPort, "GET", "/info").status == 200; }, 30000)
            >= 0);
        QVERIFY(PulseHarness::control(QStringLiteral("resume")));
        // The stream rests while nothing plays: a play wakes it on the server.
        const qint64 joined = millisecondsUntil(
            [] {
                TestHttp::curl(boardPort, "POST", "/play/random");
                return ourStreams() == 1;
            },
            20000);
        qInfo("playing on the server %lld ms after it answered again", static_cast<long long>(joined));
        QVERIFY2(joined >= 0, "never joined the server");
        QVERIFY(app.quit(10000) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), 0, 5000);
    }
};

int main(int argc, char **argv)
{
    CallMicrophoneHarness::runInside(argc, argv);
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    return TestEnv::run<TestHungServer>(argc, argv);
}

#include "tst_hung_server.moc"
