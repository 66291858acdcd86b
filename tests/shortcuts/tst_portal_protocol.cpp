// The desktop portal backend's side of the GlobalShortcuts exchange, against a desktop that
// follows the interface's documentation (portal_double.h) on a private D-Bus session
// (tests/harness/with-xvfb --dbus): what Debian 12's own portal stack cannot show. The desktop's
// trigger is what the dialog shows; its Activated signal for our session, and only ours, is the
// action; a changed trigger follows; a new set of bindings opens a new session and closes the
// old one; a cancel or a portal without the interface is said plainly.

#include "harness/inside_xvfb.h"
#include "portal_double.h"
#include "shortcuts/portal_shortcut_backend.h"
#include "test_env.h"

#include <QSignalSpy>

using namespace blorp;

namespace {

QMap<QString, ShortcutRequest> bonkAndStop()
{
    QMap<QString, ShortcutRequest> bindings;
    bindings.insert(QStringLiteral("assets/35 Bonk.wav"),
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B), QStringLiteral("Blorptastic: play \"Bonk\"")});
    bindings.insert(QStringLiteral("stop"),
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S), QStringLiteral("Blorptastic: Stop")});
    return bindings;
}

bool settled(const PortalShortcutBackend &backend)
{
    return backend.status(QStringLiteral("stop")).state != ShortcutStatus::State::Pending;
}

} // namespace

class TestPortalProtocol : public QObject
{
    Q_OBJECT

    std::unique_ptr<PortalDouble> _desktop;

    std::unique_ptr<PortalShortcutBackend> ready()
    {
        auto backend = std::make_unique<PortalShortcutBackend>();
        QSignalSpy answered(backend.get(), &PortalShortcutBackend::ready);
        if (!answered.wait(10000))
            return nullptr;
        return backend;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "runs inside with-xvfb --dbus");
    }

    void init()
    {
        _desktop = std::make_unique<PortalDouble>();
        QVERIFY(_desktop->start());
    }

    void cleanup() { _desktop.reset(); }

    void boundWithTheDesktopsTriggerAndActivated()
    {
        const std::unique_ptr<PortalShortcutBackend> backend = ready();
        QVERIFY(backend);
        QCOMPARE(backend->version(), 1u);
        backend->setBindings(bonkAndStop());
        QTRY_VERIFY(settled(*backend));

        const ShortcutStatus bonk = backend->status(QStringLiteral("assets/35 Bonk.wav"));
        QCOMPARE(bonk.state, ShortcutStatus::State::Active);
        QCOMPARE(bonk.trigger, QStringLiteral("Press CTRL+ALT+b"));
        // What the desktop was asked for: the ids, descriptions and suggested keys.
        QCOMPARE(_desktop->lastBound.size(), 2);
        QCOMPARE(_desktop->lastBound.at(0).first, QStringLiteral("assets/35 Bonk.wav"));
        QCOMPARE(_desktop->lastBound.at(0).second.value(QStringLiteral("description")).toString(),
            QStringLiteral("Blorptastic: play \"Bonk\""));

        QSignalSpy activated(backend.get(), &ShortcutBackend::activated);
        _desktop->activate(QStringLiteral("/org/freedesktop/portal/desktop/session/1_99/someone_else"),
            QStringLiteral("stop"));
        _desktop->activate(_desktop->lastSession, QStringLiteral("stop"));
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("stop"));

        QSignalSpy changed(backend.get(), &ShortcutBackend::statusChanged);
        _desktop->changeTrigger(_desktop->lastSession, QStringLiteral("stop"), QStringLiteral("Meta+S"));
        QTRY_COMPARE(backend->status(QStringLiteral("stop")).trigger, QStringLiteral("Meta+S"));
    }

    void newBindingsCloseTheOldSession()
    {
        const std::unique_ptr<PortalShortcutBackend> backend = ready();
        QVERIFY(backend);
        backend->setBindings(bonkAndStop());
        QTRY_VERIFY(settled(*backend));
        const QString first = _desktop->lastSession;

        QMap<QString, ShortcutRequest> fewer = bonkAndStop();
        fewer.remove(QStringLiteral("assets/35 Bonk.wav"));
        backend->setBindings(fewer);
        QTRY_COMPARE(_desktop->closedSessions, QStringList{first});
        QTRY_COMPARE(backend->status(QStringLiteral("stop")).state, ShortcutStatus::State::Active);
        QVERIFY(_desktop->lastSession != first);
        QCOMPARE(_desktop->lastBound.size(), 1);

        // The old session's activations are no longer ours.
        QSignalSpy activated(backend.get(), &ShortcutBackend::activated);
        _desktop->activate(first, QStringLiteral("stop"));
        _desktop->activate(_desktop->lastSession, QStringLiteral("stop"));
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.count(), 1);
    }

    void refusalsAreSaidPlainly_data()
    {
        QTest::addColumn<bool>("offersShortcuts");
        QTest::addColumn<uint>("bindAnswer");
        QTest::addColumn<QString>("message");
        QTest::newRow("user cancelled") << true << 1u << "The shortcuts were not confirmed on the desktop";
        QTest::newRow("desktop failed") << true << 2u << "The desktop did not bind the shortcuts";
        QTest::newRow("portal without the interface")
            << false << 0u << "the desktop portal offers no global shortcuts";
    }

    void refusalsAreSaidPlainly()
    {
        QFETCH(bool, offersShortcuts);
        QFETCH(uint, bindAnswer);
        QFETCH(QString, message);
        _desktop->offersShortcuts = offersShortcuts;
        _desktop->bindAnswer = bindAnswer;
        const std::unique_ptr<PortalShortcutBackend> backend = ready();
        QVERIFY(backend);
        QCOMPARE(backend->unavailableReason().isEmpty(), offersShortcuts);
        backend->setBindings(bonkAndStop());
        QTRY_VERIFY(settled(*backend));
        const ShortcutStatus stop = backend->status(QStringLiteral("stop"));
        QCOMPARE(stop.state, ShortcutStatus::State::Failed);
        QVERIFY2(stop.message.contains(message), qPrintable(stop.message));
    }
};

int main(int argc, char **argv)
{
    runInsideXvfbHarness(BLORP_WITH_XVFB, "--dbus", argc, argv);
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    return TestEnv::run<TestPortalProtocol>(argc, argv);
}

#include "tst_portal_protocol.moc"
