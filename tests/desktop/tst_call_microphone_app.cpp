// The microphone for calls as the whole program makes it: `--call-microphone` for one run, the
// saved choice, and nothing left on the sound server however the program ends. Runs the program
// beside the tests' own sound server with a fake microphone as the default input.

#include "core/call_microphone_harness.h"
#include "test_env.h"

#include <QProcess>
#include <QSettings>

#include <csignal>

using namespace CallMicrophoneHarness;

namespace {

QProcessEnvironment appEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

class App
{
public:
    explicit App(const QStringList &arguments = {QStringLiteral("--call-microphone")})
    {
        process.setProcessEnvironment(appEnvironment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(BLORPTASTIC_BIN), arguments);
    }
    ~App()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }

    QProcess process;
};

} // namespace

class TestCallMicrophoneApp : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(addFakeMicrophone()); }

    void cleanup()
    {
        removeFakeMicrophone();
        QSettings(blorp::AppIdentity::name(), blorp::AppIdentity::name()).clear();
    }

    void helpDescribesTheOption()
    {
        QProcess app;
        app.setProcessEnvironment(appEnvironment());
        app.start(QStringLiteral(BLORPTASTIC_BIN), {QStringLiteral("--help")});
        QVERIFY(app.waitForFinished(20000));
        const QString help = QString::fromUtf8(app.readAllStandardOutput());
        QVERIFY2(help.contains(QStringLiteral("--call-microphone")), qPrintable(help));
        QVERIFY2(help.contains(QStringLiteral("Blorptastic Microphone")), qPrintable(help));
    }

    void goneWhenTheProgramEnds_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("terminated") << SIGTERM;
        QTest::newRow("interrupted") << SIGINT;
    }

    void goneWhenTheProgramEnds()
    {
        QFETCH(int, signal);
        App app;
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, 20000);
        app.signal(signal);
        QVERIFY(app.process.waitForFinished(10000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(virtualMicrophones(), 0);
        QCOMPARE(leftovers(), 0);
    }

    void killedThenStartedAgainMakesExactlyOne()
    {
        int ofOne = 0;
        {
            App app;
            QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, 20000);
            QTRY_VERIFY_WITH_TIMEOUT((ofOne = leftovers()) >= 2, 5000);
            app.signal(SIGKILL);
            QVERIFY(app.process.waitForFinished(10000));
        }
        // PipeWire takes a killed program's nodes with its connection; PulseAudio keeps the
        // modules, for the next start to sweep.
        if (onPipeWire())
            QTRY_COMPARE_WITH_TIMEOUT(leftovers(), 0, 5000);
        else
            QCOMPARE(leftovers(), ofOne);
        App again;
        QVERIFY(again.process.waitForStarted());
        if (onPipeWire())
            QTRY_COMPARE_WITH_TIMEOUT(leftovers(), ofOne, 20000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(modulesOf(again.process.processId()), ofOne, 20000);
        // Whatever the killed one left has been swept, not doubled.
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(), ofOne, 5000);
        QCOMPARE(virtualMicrophones(), 1);
        again.signal(SIGTERM);
        QVERIFY(again.process.waitForFinished(10000));
        QCOMPARE(again.process.exitStatus(), QProcess::NormalExit);
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(), 0, 5000);
    }

    void theChoiceIsKeptButNotTheOneRunOption()
    {
        {
            App once;
            QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, 20000);
            once.signal(SIGTERM);
            QVERIFY(once.process.waitForFinished(10000));
            QCOMPARE(once.process.exitStatus(), QProcess::NormalExit);
        }
        QSettings settings(blorp::AppIdentity::name(), blorp::AppIdentity::name());
        QVERIFY(!settings.value(QStringLiteral("call/microphone"), false).toBool());

        settings.setValue(QStringLiteral("call/microphone"), true);
        settings.sync();
        App saved(QStringList{});
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, 20000);
        saved.signal(SIGTERM);
        QVERIFY(saved.process.waitForFinished(10000));
        QCOMPARE(saved.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(virtualMicrophones(), 0);
    }
};

int main(int argc, char **argv)
{
    CallMicrophoneHarness::runInside(argc, argv);
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    return TestEnv::run<TestCallMicrophoneApp>(argc, argv);
}

#include "tst_call_microphone_app.moc"
