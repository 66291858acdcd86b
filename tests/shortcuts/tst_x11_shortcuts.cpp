// Global shortcuts on X11, on the test's own Xvfb (the test runs itself inside
// tests/harness/with-xvfb): a bound combination fires while another program's window has the
// focus, whatever NumLock and CapsLock say; a combination another client holds is refused at
// once and nothing of it stays grabbed; and no grab outlives its binding or the backend.

#include "harness/inside_xvfb.h"
#include "shortcuts/x11_shortcut_backend.h"
#include "test_env.h"
#include "x_desktop.h"

#include <QSignalSpy>

using namespace blorp;

namespace {

constexpr xcb_keysym_t keysymB = 'b';
constexpr xcb_keysym_t keysym1 = '1';
constexpr uint16_t ctrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

QMap<QString, ShortcutRequest> bindings(std::initializer_list<std::pair<QString, QString>> entries)
{
    QMap<QString, ShortcutRequest> map;
    for (const auto &[action, keys] : entries)
        map.insert(action, {QKeySequence::fromString(keys, QKeySequence::PortableText), action});
    return map;
}

} // namespace

class TestX11Shortcuts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(!qEnvironmentVariableIsEmpty("WITH_XVFB"), "runs inside with-xvfb"); }

    void cleanup()
    {
        // The next case starts with both locks off, as the server began.
        XDesktop::setLock(XDesktop::Lock::Num, false);
        XDesktop::setLock(XDesktop::Lock::Caps, false);
    }

    void firesWhileAnotherProgramHasTheFocus_data()
    {
        QTest::addColumn<bool>("numLock");
        QTest::addColumn<bool>("capsLock");
        QTest::newRow("no lock") << false << false;
        QTest::newRow("NumLock on") << true << false;
        QTest::newRow("CapsLock on") << false << true;
        QTest::newRow("both on") << true << true;
    }

    void firesWhileAnotherProgramHasTheFocus()
    {
        QFETCH(bool, numLock);
        QFETCH(bool, capsLock);
        const std::unique_ptr<X11ShortcutBackend> backend = X11ShortcutBackend::connect();
        QVERIFY(backend);
        backend->setBindings(bindings({{QStringLiteral("bonk"), QStringLiteral("Ctrl+Alt+B")},
            {QStringLiteral("stop"), QStringLiteral("Ctrl+Alt+S")}}));
        QCOMPARE(backend->status(QStringLiteral("bonk")).state, ShortcutStatus::State::Active);
        QCOMPARE(backend->status(QStringLiteral("bonk")).trigger, QStringLiteral("Ctrl+Alt+B"));

        XDesktop::OtherProgram other;
        QVERIFY(other.focus());
        QVERIFY(XDesktop::setLock(XDesktop::Lock::Num, numLock));
        QVERIFY(XDesktop::setLock(XDesktop::Lock::Caps, capsLock));

        QSignalSpy activated(backend.get(), &ShortcutBackend::activated);
        // The key alone and other modifiers are the other program's.
        QVERIFY(XDesktop::press(QStringLiteral("b")));
        QVERIFY(XDesktop::press(QStringLiteral("ctrl+b")));
        QVERIFY(XDesktop::press(QStringLiteral("ctrl+alt+b")));
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("bonk"));
        QVERIFY(XDesktop::press(QStringLiteral("ctrl+alt+s")));
        QTRY_COMPARE(activated.count(), 2);
        QCOMPARE(activated.at(1).at(0).toString(), QStringLiteral("stop"));
        QVERIFY(other.hasFocus());
    }

    void combinationHeldByAnotherClientIsTaken()
    {
        XDesktop::OtherClient holder;
        QVERIFY(holder.connected());
        // The other client holds only the plain variant: one refusal is enough.
        QVERIFY(holder.grab(keysym1, ctrlAlt));

        const std::unique_ptr<X11ShortcutBackend> backend = X11ShortcutBackend::connect();
        QVERIFY(backend);
        QSignalSpy changed(backend.get(), &ShortcutBackend::statusChanged);
        backend->setBindings(bindings({{QStringLiteral("one"), QStringLiteral("Ctrl+Alt+1")},
            {QStringLiteral("bonk"), QStringLiteral("Ctrl+Alt+B")}}));
        // Reported at once, not later.
        QVERIFY(changed.count() >= 2);
        const ShortcutStatus taken = backend->status(QStringLiteral("one"));
        QCOMPARE(taken.state, ShortcutStatus::State::Taken);
        QCOMPARE(taken.message, QStringLiteral("Ctrl+Alt+1 is used by another program"));
        QCOMPARE(backend->status(QStringLiteral("bonk")).state, ShortcutStatus::State::Active);

        // The lock variants that were granted were given back: once the holder lets go, the
        // whole combination is free for anyone.
        holder.ungrab(keysym1, ctrlAlt);
        XDesktop::OtherClient third;
        QVERIFY(third.isFree(keysym1, ctrlAlt));
        QVERIFY(!third.isFree(keysymB, ctrlAlt));
    }

    void noGrabOutlivesItsBinding_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("binding removed") << false;
        QTest::newRow("backend destroyed") << true;
    }

    void noGrabOutlivesItsBinding()
    {
        QFETCH(bool, destroy);
        std::unique_ptr<X11ShortcutBackend> backend = X11ShortcutBackend::connect();
        QVERIFY(backend);
        backend->setBindings(bindings({{QStringLiteral("bonk"), QStringLiteral("Ctrl+Alt+B")}}));
        XDesktop::OtherClient other;
        QVERIFY(!other.isFree(keysymB, ctrlAlt));

        if (destroy)
            backend.reset();
        else
            backend->setBindings({});
        QVERIFY(other.isFree(keysymB, ctrlAlt));
    }

    void movedCombinationFollowsItsAction()
    {
        const std::unique_ptr<X11ShortcutBackend> backend = X11ShortcutBackend::connect();
        QVERIFY(backend);
        backend->setBindings(bindings({{QStringLiteral("stop"), QStringLiteral("Ctrl+Alt+B")}}));
        // The same keys move from one action to another in one change.
        backend->setBindings(bindings({{QStringLiteral("random"), QStringLiteral("Ctrl+Alt+B")},
            {QStringLiteral("stop"), QStringLiteral("Ctrl+Alt+1")}}));
        QCOMPARE(backend->status(QStringLiteral("random")).state, ShortcutStatus::State::Active);
        QCOMPARE(backend->status(QStringLiteral("stop")).state, ShortcutStatus::State::Active);

        XDesktop::OtherProgram other;
        QVERIFY(other.focus());
        QSignalSpy activated(backend.get(), &ShortcutBackend::activated);
        QVERIFY(XDesktop::press(QStringLiteral("ctrl+alt+b")));
        QVERIFY(activated.wait(5000));
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("random"));
    }
};

int main(int argc, char **argv)
{
    runInsideXvfbHarness(BLORP_WITH_XVFB, nullptr, argc, argv);
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    return TestEnv::run<TestX11Shortcuts>(argc, argv);
}

#include "tst_x11_shortcuts.moc"
