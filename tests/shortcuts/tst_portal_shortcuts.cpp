// Global shortcuts through the XDG desktop portal, against the real portal stack of the
// distribution (xdg-desktop-portal with its KDE backend and kglobalaccel) on a private D-Bus
// session and the test's own Xvfb (tests/harness/with-xvfb --dbus): the portal's interface is
// found and the desktop answers the binding. Without a bus the backend says so and binds
// nothing.

#include "harness/inside_xvfb.h"
#include "shortcuts/portal_shortcut_backend.h"
#include "test_env.h"
#include "x_desktop.h"

#include <QSignalSpy>

using namespace blorp;

class TestPortalShortcuts : public QObject
{
    Q_OBJECT

    std::unique_ptr<PortalShortcutBackend> _backend;

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "runs inside with-xvfb --dbus");
        _backend = std::make_unique<PortalShortcutBackend>();
        QSignalSpy ready(_backend.get(), &PortalShortcutBackend::ready);
        // The bus starts the portal and its backend on the first call.
        QVERIFY(ready.wait(60000));
        QVERIFY2(_backend->unavailableReason().isEmpty(), qPrintable(_backend->unavailableReason()));
        QVERIFY(_backend->version() >= 1);
    }

    void cleanupTestCase() { _backend.reset(); }

    // Debian 12's KDE backend (5.27) takes no preferred keys: the user sets them in System
    // Settings, and for a program without an app id (one not started in an "app-…" scope)
    // it binds nothing. What can run here is the whole exchange up to the desktop's answer;
    // where the answer binds the shortcuts, a key press must come back as the action.
    void bindingIsAnsweredByTheDesktop()
    {
        QMap<QString, ShortcutRequest> bindings;
        bindings.insert(QStringLiteral("assets/35 Bonk.wav"),
            {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B), QStringLiteral("Blorptastic: play \"Bonk\"")});
        bindings.insert(QStringLiteral("stop"),
            {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S), QStringLiteral("Blorptastic: Stop")});
        QSignalSpy changed(_backend.get(), &ShortcutBackend::statusChanged);
        _backend->setBindings(bindings);
        QCOMPARE(_backend->status(QStringLiteral("stop")).state, ShortcutStatus::State::Pending);
        // The session is made, the shortcuts are sent, and the desktop's Response arrives.
        QTRY_VERIFY_WITH_TIMEOUT(
            _backend->status(QStringLiteral("stop")).state != ShortcutStatus::State::Pending, 30000);
        QCOMPARE(_backend->status(QStringLiteral("assets/35 Bonk.wav")).state,
            _backend->status(QStringLiteral("stop")).state);
        const ShortcutStatus stop = _backend->status(QStringLiteral("stop"));
        qInfo("the desktop answered: %s",
            qPrintable(stop.state == ShortcutStatus::State::Active
                    ? QStringLiteral("bound to ") + stop.trigger
                    : stop.message));
        QVERIFY(!stop.message.isEmpty() || stop.state == ShortcutStatus::State::Active);
        if (stop.state != ShortcutStatus::State::Active)
            return;

        XDesktop::OtherProgram other;
        QVERIFY(other.focus());
        QSignalSpy activated(_backend.get(), &ShortcutBackend::activated);
        QVERIFY(XDesktop::press(QStringLiteral("ctrl+alt+s")));
        QVERIFY(activated.wait(10000));
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("stop"));
    }

    void withoutBusNothingIsBound()
    {
        PortalShortcutBackend backend(QDBusConnection(QStringLiteral("no bus")));
        QVERIFY(!backend.unavailableReason().isEmpty());
        QMap<QString, ShortcutRequest> bindings;
        bindings.insert(QStringLiteral("stop"), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S), {}});
        backend.setBindings(bindings);
        QCOMPARE(backend.status(QStringLiteral("stop")).state, ShortcutStatus::State::Failed);
    }
};

int main(int argc, char **argv)
{
    // The portal picks its backend by the desktop's name.
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    runInsideXvfbHarness(BLORP_WITH_XVFB, "--dbus", argc, argv);
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    return TestEnv::run<TestPortalShortcuts>(argc, argv);
}

#include "tst_portal_shortcuts.moc"
