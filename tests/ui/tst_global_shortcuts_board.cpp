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
#include "test_audio_controls.h"
#include "test_env.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/footer.h"
#include "ui/dialogs/global_shortcuts_dialog.h"
#include "ui/dialogs/key_recorder_dialog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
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
            DesktopSoundboard board(AudioService::instance(), testAudioControls(), _sounds, _waveforms);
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
        // The recorder says so too and stays open for another try.
        QVERIFY(recording->isVisible());
        QVERIFY2(recording->hint().startsWith(message), qPrintable(recording->hint()));
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), message);
        QCOMPARE(dialog.keysText(QStringLiteral("stop")), QStringLiteral("Not set"));
        QCOMPARE(shortcuts->keys(QStringLiteral("stop")), std::nullopt);
        QCOMPARE(stored(), QString());
        // The variants that were granted went back with the refusal.
        holder.ungrab('1', ctrlAlt);
        QVERIFY(holder.isFree('1', ctrlAlt));
        QTest::keyClick(recording, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY(!recorder(&dialog));
        QCOMPARE(dialog.keysText(QStringLiteral("stop")), QStringLiteral("Ctrl+Alt+2"));
    }

    // "Set…" opens the recorder over its dialog, in the board's frameless look; the bound keys
    // are let through only once it is shown; a combination another action holds is said in
    // the recorder, which stays open until the user presses free keys.
    void recorderOpensOverItsDialogAndKeepsTryingOnATakenCombination()
    {
        std::unique_ptr<GlobalShortcuts> shortcuts = start();
        QCOMPARE(shortcuts->assign(QStringLiteral("stop"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)),
            QString());
        XDesktop::OtherClient other;
        QVERIFY(!other.isFree('s', ctrlAlt)); // held by the board

        {
            // Made but not yet shown: the keys stay bound.
            KeyRecorderDialog unshown(QStringLiteral("Stop"), shortcuts.get());
            QVERIFY(!other.isFree('s', ctrlAlt));
        }

        GlobalShortcutsDialog dialog(shortcuts.get());
        dialog.move(700, 300);
        QVERIFY(BoardViewsFixture::showAt(dialog, dialog.size()));
        dialog.setButton(QStringLiteral("random"))->click();
        KeyRecorderDialog *recording = recorder(&dialog);
        QVERIFY(recording);
        QVERIFY(QTest::qWaitForWindowExposed(recording));
        QVERIFY(recording->windowFlags() & Qt::FramelessWindowHint);
        const QRect over(dialog.mapToGlobal(QPoint(0, 0)), dialog.size());
        const QRect placed(recording->mapToGlobal(QPoint(0, 0)), recording->size());
        QVERIFY2(over.contains(placed),
            qPrintable(QStringLiteral("recorder at %1 over %2")
                           .arg(BoardViewsFixture::rectText(placed), BoardViewsFixture::rectText(over))));
        QVERIFY(qAbs(placed.center().x() - over.center().x()) <= 1);
        QVERIFY(other.isFree('s', ctrlAlt)); // shown: the keys come to the recorder

        QTest::keyClick(recording, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(recording->isVisible());
        QVERIFY2(recording->hint().contains(QStringLiteral("already the shortcut of \"Stop\"")),
            qPrintable(recording->hint()));
        QCOMPARE(shortcuts->keys(QStringLiteral("random")), std::nullopt);
        QTest::keyClick(recording, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY(!recorder(&dialog));
        QCOMPARE(shortcuts->keys(QStringLiteral("random")), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
        QVERIFY(!other.isFree('s', ctrlAlt)); // closed: bound again
    }

    // A row gaining "Change…" and "Remove" moves no column; the keys are named once per row;
    // the focused button wears a gold ring on the dark look.
    void dialogColumnsStayAndFocusShows()
    {
        std::unique_ptr<GlobalShortcuts> shortcuts = start();
        GlobalShortcutsDialog dialog(shortcuts.get());
        QVERIFY(BoardViewsFixture::showAt(dialog, dialog.size()));
        const auto columns = [&dialog] {
            QList<int> xs;
            const QWidget *keys = dialog.findChild<QLabel *>(QStringLiteral("keys:replay"));
            const QWidget *status = dialog.findChild<QLabel *>(QStringLiteral("status:replay"));
            xs << keys->x() << status->x() << dialog.setButton(QStringLiteral("replay"))->x()
               << dialog.setButton(QStringLiteral("replay"))->width();
            return xs;
        };
        const QList<int> before = columns();
        QCOMPARE(shortcuts->assign(QStringLiteral("stop"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)),
            QString());
        QTRY_VERIFY(dialog.removeButton(QStringLiteral("stop")));
        QVERIFY(QTest::qWaitFor([&] { return dialog.removeButton(QStringLiteral("stop"))->isVisible(); }));
        QTRY_COMPARE(columns(), before);
        QCOMPARE(dialog.keysText(QStringLiteral("stop")), QStringLiteral("Ctrl+Alt+S"));
        QCOMPARE(dialog.statusText(QStringLiteral("stop")), QStringLiteral("Works everywhere"));

        const auto goldPixels = [](QWidget *button) {
            const QImage image = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    count += BoardViewsFixture::near(image.pixel(x, y), 0xFFFFD966, 40) ? 1 : 0;
            return count;
        };
        QPushButton *change = dialog.setButton(QStringLiteral("stop"));
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(goldPixels(change), 0);
        change->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(change->hasFocus());
        // A ring round the button: at least its two long sides.
        QVERIFY2(goldPixels(change) >= 2 * change->width(), qPrintable(QString::number(goldPixels(change))));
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
        QCOMPARE(dialog.statusText(QStringLiteral("stop")), QStringLiteral("Works everywhere"));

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
        DesktopSoundboard board(AudioService::instance(), testAudioControls(), _sounds, _waveforms);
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
