// The program started twice on a real X server (a private Xvfb, no window manager): the second
// start brings the first window back to the front, from under another program's window, and
// switches its server on for --remote-control, then ends, so one process is left. A copy that
// was killed leaves nothing that stops the next start, and the printing options answer while a
// copy runs.

#include "remote/http_client.h"
#include "test_env.h"

#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr quint16 boardPort = 8420;
constexpr int startTimeout = 60000;

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QProcess _xvfb;
    QString _display;
    std::vector<std::unique_ptr<QProcess>> _processes;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("BLORP_AUDIO_OUTPUT"), QStringLiteral("silent"));
        env.remove(QStringLiteral("XAUTHORITY"));
        // No system bus: the advertisement stays off the network. No session bus either: with
        // none given, libdbus would fork to start one on this X server, and under a sanitizer
        // that child can hang in malloc and hold the copy's start with it.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
            QStringLiteral("unix:path=/nonexistent/blorptastic-test-bus"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            QStringLiteral("unix:path=/nonexistent/blorptastic-test-session-bus"));
        return env;
    }

    QProcess *start(const QString &program, const QStringList &arguments, bool offscreen = false)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = environment();
        if (offscreen) {
            env.remove(QStringLiteral("DISPLAY"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        _processes.push_back(std::move(process));
        return _processes.back().get();
    }

    QProcess *startApp(const QStringList &arguments = {})
    {
        return start(QStringLiteral(BLORPTASTIC_EXECUTABLE), arguments);
    }

    // Runs an X tool to its end and gives its output, trimmed.
    QString x(const QStringList &arguments)
    {
        QProcess *tool = start(arguments.first(), arguments.mid(1));
        tool->waitForFinished(10000);
        return QString::fromUtf8(tool->readAllStandardOutput()).trimmed();
    }

    // The visible top-level window of the process, or an empty text while it has none.
    QString windowOf(QProcess *process)
    {
        return x({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--pid"), QString::number(process->processId())})
            .section(QLatin1Char('\n'), 0, 0);
    }

    QString focusedWindow() { return x({QStringLiteral("xdotool"), QStringLiteral("getwindowfocus")}); }

    // Opens another program's window and gives it the keyboard focus.
    void focusForeignWindow(QString &window)
    {
        QProcess *xev
            = start(QStringLiteral("xev"), {QStringLiteral("-geometry"), QStringLiteral("300x200+0+0")});
        QVERIFY(xev->waitForStarted(10000));
        // xev names no process on its window: found by its title.
        QTRY_VERIFY_WITH_TIMEOUT(!(window = x({QStringLiteral("xdotool"), QStringLiteral("search"),
                                       QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                       QStringLiteral("^Event Tester$")}))
                                      .isEmpty(),
            10000);
        x({QStringLiteral("xdotool"), QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), window, 10000);
    }

    void stopAll()
    {
        for (auto &process : _processes) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(10000))
                    process->kill();
                process->waitForFinished(5000);
            }
        }
        _processes.clear();
    }

private slots:
    void initTestCase()
    {
        // Xvfb picks a free display and writes its number on the given descriptor.
        _xvfb.start(QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QVERIFY(_xvfb.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(_xvfb.canReadLine() || _xvfb.state() == QProcess::NotRunning, 30000);
        const QString number = QString::fromUtf8(_xvfb.readLine()).trimmed();
        QVERIFY2(!number.isEmpty(), "Xvfb did not start");
        _display = QLatin1Char(':') + number;
    }

    void cleanupTestCase()
    {
        stopAll();
        _xvfb.terminate();
        _xvfb.waitForFinished(10000);
    }

    void init()
    {
        if (!TestHttp::portFree(boardPort))
            QSKIP("port 8420 is taken by another program on this machine");
    }

    void cleanup() { stopAll(); }

    void secondStartRaisesTheFirstWindow()
    {
        QProcess *first = startApp();
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = windowOf(first)).isEmpty(), startTimeout);
        QString foreign;
        focusForeignWindow(foreign);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(foreign != window);

        QProcess *second = startApp({QStringLiteral("--remote-control")});
        QVERIFY(second->waitForFinished(startTimeout));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // The later start says what it did instead of ending without a word.
        QCOMPARE(QString::fromUtf8(second->readAllStandardOutput()),
            QStringLiteral("Blorptastic is running already: brought its window to the front and asked it to "
                           "switch the remote control on.\n"));

        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), window, 10000);
        QCOMPARE(first->state(), QProcess::Running);
        // --remote-control reached the first copy: its server answers.
        QTRY_COMPARE_WITH_TIMEOUT(TestHttp::curl(boardPort, "GET", "/info").status, 200, startTimeout);
    }

    // Without a display (`make run` on a server, the offscreen platform) there is no X
    // connection to activate a window on: the later start is answered and the first copy
    // goes on.
    void secondStartOnOffscreenLeavesTheFirst()
    {
        QProcess *first
            = start(QStringLiteral(BLORPTASTIC_EXECUTABLE), {QStringLiteral("--remote-control")}, true);
        QTRY_COMPARE_WITH_TIMEOUT(TestHttp::curl(boardPort, "GET", "/info").status, 200, startTimeout);

        QProcess *second
            = start(QStringLiteral(BLORPTASTIC_EXECUTABLE), {QStringLiteral("--remote-control")}, true);
        QVERIFY(second->waitForFinished(startTimeout));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // The first copy has handled the request (it answered before the second ended) and runs on.
        QCOMPARE(TestHttp::curl(boardPort, "GET", "/info").status, 200);
        QCOMPARE(first->state(), QProcess::Running);
    }

    void aKilledCopyDoesNotStopTheNextStart()
    {
        QProcess *first = startApp();
        QTRY_VERIFY_WITH_TIMEOUT(!windowOf(first).isEmpty(), startTimeout);
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(10000));

        QProcess *next = startApp();
        QTRY_VERIFY_WITH_TIMEOUT(!windowOf(next).isEmpty(), startTimeout);
        QCOMPARE(next->state(), QProcess::Running);
    }

    void printingOptionsAnswerWhileACopyRuns_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--version") << QStringLiteral("--version")
                                   << QStringLiteral("^Blorptastic " BLORPTASTIC_VERSION "$");
        QTest::newRow("--help") << QStringLiteral("--help") << QStringLiteral("--remote-control");
        // Whatever outputs the sound system has: printed here, not handed over.
        QTest::newRow("--list-outputs") << QStringLiteral("--list-outputs") << QString();
    }

    void printingOptionsAnswerWhileACopyRuns()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        QProcess *first = startApp();
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = windowOf(first)).isEmpty(), startTimeout);
        QString foreign;
        focusForeignWindow(foreign);
        if (QTest::currentTestFailed())
            return;

        QProcess *printer = startApp({option});
        QVERIFY(printer->waitForFinished(startTimeout));
        QCOMPARE(printer->exitCode(), 0);
        const QString output = QString::fromUtf8(printer->readAllStandardOutput()).trimmed();
        QVERIFY2(output.contains(QRegularExpression(expected)), qPrintable(output));
        // The running copy was not asked for anything.
        QCOMPARE(focusedWindow(), foreign);
    }
};

BLORP_TEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
