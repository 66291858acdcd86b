// The built program on its own Xvfb (the test runs itself inside tests/harness/with-xvfb), as a
// person uses it: shortcuts stored in the preferences are read at start; with another program's
// window holding the focus a clip's shortcut plays it and the stop shortcut stops it, also with
// NumLock or CapsLock on, as the remote's /events shows; a malformed entry costs one line on
// standard error and nothing else.

#include "harness/inside_xvfb.h"
#include "remote/event_stream.h"
#include "shortcuts/x_desktop.h"
#include "test_env.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

namespace {

constexpr quint16 boardPort = 8420;
const QString drone = QStringLiteral("assets/110 Long drone.wav");

} // namespace

class TestGlobalShortcutsApp : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    QProcess _app;
    std::unique_ptr<TestHttp::EventStream> _events;

    std::optional<QJsonObject> nextPlaying(bool playing)
    {
        return _events->nextWhere([playing](const QJsonObject &state) {
            return state.value(QStringLiteral("playing")).toBool() == playing;
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WITH_XVFB"), "runs inside with-xvfb");
        QVERIFY2(TestHttp::portFree(boardPort), "port 8420 is taken by another program on this machine");
        // What an earlier run saved: two working shortcuts, one for a clip this catalogue lacks,
        // and one malformed value.
        {
            QSettings stored(
                _home.filePath(QStringLiteral(".config/Blorptastic/Blorptastic.conf")), QSettings::IniFormat);
            stored.setValue(QStringLiteral("shortcuts/global"),
                QStringLiteral(
                    R"({"stop": "Ctrl+Alt+S", "%1": "Ctrl+Alt+D", "assets/99 Gone.wav": "Ctrl+Alt+G",)"
                    R"( "random": 5})")
                    .arg(drone));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        _app.setProcessEnvironment(env);
        _app.start(QString::fromUtf8(BLORPTASTIC), {QStringLiteral("--remote-control")});
        QVERIFY(_app.waitForStarted());
        // The server comes up once the board is shown, after the shortcuts are bound.
        QTRY_VERIFY_WITH_TIMEOUT(!TestHttp::portFree(boardPort) || _app.state() != QProcess::Running, 60000);
        QCOMPARE(_app.state(), QProcess::Running);
        _events = std::make_unique<TestHttp::EventStream>(boardPort);
        QCOMPARE(_events->head().status, 200);
        QVERIFY(_events->next()); // the state on connect
    }

    void cleanupTestCase()
    {
        _events.reset();
        if (_app.state() == QProcess::NotRunning && _app.exitCode() == 0 && _app.processId() == 0)
            return; // never started
        _app.terminate();
        if (!_app.waitForFinished(10000)) {
            _app.kill();
            _app.waitForFinished();
        }
        // One line for the malformed value; the clip the catalogue lacks is left alone quietly.
        const QStringList lines = QString::fromUtf8(_app.readAllStandardError()).split(QLatin1Char('\n'));
        QStringList ours;
        for (const QString &line : lines) {
            if (line.contains(QStringLiteral("shortcuts/global")))
                ours << line;
        }
        QCOMPARE(ours.size(), 1);
        QVERIFY2(ours.first().contains(QStringLiteral("\"random\"")), qPrintable(ours.first()));
        XDesktop::setLock(XDesktop::Lock::Num, false);
        XDesktop::setLock(XDesktop::Lock::Caps, false);
    }

    void shortcutsPlayAndStopFromAnotherProgram_data()
    {
        QTest::addColumn<bool>("numLock");
        QTest::addColumn<bool>("capsLock");
        QTest::newRow("no lock") << false << false;
        QTest::newRow("NumLock on") << true << false;
        QTest::newRow("CapsLock on") << false << true;
    }

    void shortcutsPlayAndStopFromAnotherProgram()
    {
        QFETCH(bool, numLock);
        QFETCH(bool, capsLock);
        XDesktop::OtherProgram other;
        QVERIFY(other.focus());
        QVERIFY(XDesktop::setLock(XDesktop::Lock::Num, numLock));
        QVERIFY(XDesktop::setLock(XDesktop::Lock::Caps, capsLock));

        QVERIFY(XDesktop::press(QStringLiteral("ctrl+alt+d")));
        const std::optional<QJsonObject> playing = nextPlaying(true);
        QVERIFY2(playing, "no event of the clip playing");
        QCOMPARE(playing->value(QStringLiteral("id")).toString(), drone);

        QVERIFY(XDesktop::press(QStringLiteral("ctrl+alt+s")));
        QVERIFY2(nextPlaying(false), "no event of the clip stopping");
        QVERIFY(other.hasFocus());
    }
};

int main(int argc, char **argv)
{
    runInsideXvfbHarness(BLORP_WITH_XVFB, nullptr, argc, argv);
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    return TestEnv::run<TestGlobalShortcutsApp>(argc, argv);
}

#include "tst_global_shortcuts_app.moc"
