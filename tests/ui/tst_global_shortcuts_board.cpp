// Global shortcuts as a person sets them on the board, with the real X11 grabs on the test's
// own Xvfb (the test runs itself inside tests/harness/with-xvfb; the widgets stay offscreen):
// the Menu key on a cell records a combination, which is saved, read back at the next start
// and plays the clip from another program's window as the board's Space would; a combination
// another program holds is reported and not saved; the dialog lists, removes and says plainly
// when the desktop offers nothing.

#include "board_views_fixture.h"
#include "core/preferences.h"
#include "harness/inside_xvfb.h"
#include "shortcuts/global_shortcuts.h"
#include "shortcuts/x11_shortcut_backend.h"
#include "shortcuts/x_desktop.h"
#include "test_env.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/footer.h"
#include "ui/dialogs/global_shortcuts_dialog.h"
#include "ui/dialogs/key_recorder_dialog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

#include <QCoro/QCoroTask>

using namespace blorp;

namespace {

constexpr uint16_t ctrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

QString stored()
{
    return Preferences::open()->value(GlobalShortcuts::preferencesKey).toString();
}

} // namespace

class TestGlobalShortcutsBoard : public QObject
{
    Q_OBJECT

    SoundList _sounds = BoardViewsFixture::makeSounds(20);
    WaveformMap _waveforms = BoardViewsFixture::makeWaveforms(_sounds);

    std::unique_ptr<GlobalShortcuts> start()
    {
        auto shortcuts = std::make_unique<GlobalShortcuts>(X11ShortcutBackend::connect(), _sounds);
        shortcuts->load();
        return shortcuts;
    }

    // The recorder a button or menu entry opened (at once, without waiting); a closed one may
    // linger until its deletion.
    static KeyRecorderDialog *recorder(QWidget *within)
    {
        for (KeyRecorderDialog *dialog : within->findChildren<KeyRecorderDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WITH_XVFB"), "runs inside with-xvfb");
        QCoro::waitFor(AudioService::instance().init());
    }

    void init() { Preferences::open()->remove(GlobalShortcuts::preferencesKey); }

    void menuKeyRecordsAndTheNextStartPlays()
    {
        {
            std::unique_ptr<GlobalShortcuts> shortcuts = start();
            DesktopSoundboard board(AudioService::instance(), _sounds, _waveforms);
            board.state()->setGlobalShortcuts(shortcuts.get());
            QVERIFY(BoardViewsFixture::showAt(board, {900, 700}));
            board.state()->handleKey(Qt::Key_2, {}, true, false); // page 2, cell 1: "Clip 18"
            board.state()->handleKey(Qt::Key_Right, {}, true, false);

            // The Menu key, as Qt's X11 platform hands it to the focused widget (the offscreen
            // platform of this test makes nothing of the key itself).
            QTRY_VERIFY(board.hasFocus());
            QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), board.mapToGlobal(QPoint()));
            QApplication::sendEvent(&board, &menuKey);
            QVERIFY(menuKey.isAccepted());
            QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            auto *record = menu->findChild<QAction *>(QStringLiteral("recordGlobalShortcut"));
            QVERIFY(record);
            record->trigger();
            menu->close();

            KeyRecorderDialog *dialog = recorder(&board);
            QVERIFY(dialog);
            QTest::keyClick(dialog, Qt::Key_B); // no modifier: refused, still recording
            QVERIFY(dialog->isVisible());
            QVERIFY2(dialog->hint().contains(QStringLiteral("no modifier")), qPrintable(dialog->hint()));
            QTest::keyClick(dialog, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY(!recorder(&board));

            QCOMPARE(shortcuts->keys(QStringLiteral("assets/18 Clip.wav")),
                QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B));
            QCOMPARE(stored(), QStringLiteral(R"({"assets/18 Clip.wav":"Ctrl+Alt+B"})"));
        }
        // The next start: nothing is held any more, and the stored shortcut is bound again.
        XDesktop::OtherClient other;
        QVERIFY(other.isFree('b', ctrlAlt));
        std::unique_ptr<GlobalShortcuts> shortcuts = start();
        QCOMPARE(
            shortcuts->status(QStringLiteral("assets/18 Clip.wav")).state, ShortcutStatus::State::Active);
        DesktopSoundboardState state(AudioService::instance(), _sounds, _waveforms);
        state.setGlobalShortcuts(shortcuts.get());
        state.handleKey(Qt::Key_Return, {}, true, false); // nothing to replay yet: no trigger kind set
        BoardStateAccess(state).lastTrigger() = DesktopSoundboardState::Trigger::Random;

        XDesktop::OtherProgram program;
        QVERIFY(program.focus());
        QVERIFY(XDesktop::press(QStringLiteral("ctrl+alt+b")));
        QTRY_COMPARE(state.currentPath(), std::optional<QString>(QStringLiteral("assets/18 Clip.wav")));
        // As Space on its cell: its label and page, and the trigger kind cleared.
        QCOMPARE(state.currentLabel(), QStringLiteral("Clip 18"));
        QCOMPARE(state.playingPage(), std::optional<int>(1));
        QCOMPARE(state.lastTrigger(), std::nullopt);
    }

    void takenCombinationIsReportedAndNotSaved()
    {
        XDesktop::OtherClient holder;
        QVERIFY(holder.grab('1', ctrlAlt));
        std::unique_ptr<GlobalShortcuts> shortcuts = start();
        DesktopSoundboardState state(AudioService::instance(), _sounds, _waveforms);
        state.setGlobalShortcuts(shortcuts.get());
        QSignalSpy notices(&state, &DesktopSoundboardState::notificationRequested);

        GlobalShortcutsDialog dialog(shortcuts.get());
        QVERIFY(BoardViewsFixture::showAt(dialog, dialog.size()));
        QCOMPARE(dialog.rowActions(),
            (QStringList{QStringLiteral("stop"), QStringLiteral("random"), QStringLiteral("replay")}));
        QCOMPARE(dialog.keysText(QStringLiteral("stop")), QStringLiteral("Not set"));
        dialog.setButton(QStringLiteral("stop"))->click();
        KeyRecorderDialog *recording = recorder(&dialog);
        QVERIFY(recording);
        QTest::keyClick(recording, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);

        const QString message = QStringLiteral("Ctrl+Alt+1 is used by another program");
        QTRY_COMPARE(dialog.problemText(), message);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), message);
        QCOMPARE(dialog.keysText(QStringLiteral("stop")), QStringLiteral("Not set"));
        QCOMPARE(shortcuts->keys(QStringLiteral("stop")), std::nullopt);
        QCOMPARE(stored(), QString());
        // The variants that were granted went back with the refusal.
        holder.ungrab('1', ctrlAlt);
        QVERIFY(holder.isFree('1', ctrlAlt));
    }

    void dialogChangesAndRemoves()
    {
        std::unique_ptr<GlobalShortcuts> shortcuts = start();
        QCOMPARE(shortcuts->assign(QStringLiteral("stop"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)),
            QString());
        QCOMPARE(shortcuts->assign(
                     QStringLiteral("assets/3 Clip.wav"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)),
            QStringLiteral("Ctrl+Alt+S is already the shortcut of \"Stop\""));
        QCOMPARE(shortcuts->assign(
                     QStringLiteral("assets/3 Clip.wav"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_3)),
            QString());

        GlobalShortcutsDialog dialog(shortcuts.get());
        QVERIFY(BoardViewsFixture::showAt(dialog, dialog.size()));
        QCOMPARE(dialog.rowActions().last(), QStringLiteral("assets/3 Clip.wav"));
        QCOMPARE(dialog.keysText(QStringLiteral("assets/3 Clip.wav")), QStringLiteral("Ctrl+Alt+3"));
        QCOMPARE(dialog.statusText(QStringLiteral("stop")), QStringLiteral("Works everywhere: Ctrl+Alt+S"));

        // Change Stop; Escape in a second recording changes nothing.
        dialog.setButton(QStringLiteral("stop"))->click();
        QTest::keyClick(recorder(&dialog), Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(dialog.keysText(QStringLiteral("stop")), QStringLiteral("Ctrl+Shift+X"));
        dialog.setButton(QStringLiteral("stop"))->click();
        QTest::keyClick(recorder(&dialog), Qt::Key_Escape);
        QTRY_VERIFY(!recorder(&dialog));
        QCOMPARE(dialog.keysText(QStringLiteral("stop")), QStringLiteral("Ctrl+Shift+X"));

        XDesktop::OtherClient other;
        QVERIFY(other.isFree('s', ctrlAlt));
        dialog.removeButton(QStringLiteral("assets/3 Clip.wav"))->click();
        QCOMPARE(dialog.rowActions().size(), 3);
        QVERIFY(other.isFree('3', ctrlAlt));
        QCOMPARE(stored(), QStringLiteral(R"({"stop":"Ctrl+Shift+X"})"));
    }

    void withoutDesktopSupportTheDialogSaysSo()
    {
        GlobalShortcuts shortcuts(nullptr, _sounds);
        shortcuts.load();
        DesktopSoundboard board(AudioService::instance(), _sounds, _waveforms);
        board.state()->setGlobalShortcuts(&shortcuts);
        QVERIFY(BoardViewsFixture::showAt(board, {900, 700}));
        // Ctrl+G, from the keyboard, as the footer's button does.
        QTest::keyClick(&board, Qt::Key_G, Qt::ControlModifier);
        GlobalShortcutsDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = board.window()->findChild<GlobalShortcutsDialog *>()) != nullptr);
        QVERIFY(dialog->unavailableText().contains(QStringLiteral("not available")));
        QVERIFY(dialog->rowActions().isEmpty());
        QVERIFY(dialog->findChildren<QPushButton *>().size() <= 1); // "Close" only
        QCOMPARE(shortcuts.assign(QStringLiteral("stop"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)),
            shortcuts.unavailableReason());
        dialog->close();
    }
};

int main(int argc, char **argv)
{
    runInsideXvfbHarness(BLORP_WITH_XVFB, nullptr, argc, argv);
    TestEnv::prepare();
    QApplication app(argc, argv);
    return TestEnv::run<TestGlobalShortcutsBoard>(argc, argv);
}

#include "tst_global_shortcuts_board.moc"
