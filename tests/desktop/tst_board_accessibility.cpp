// The board as assistive technology sees it through Qt's accessibility interfaces: what the
// AT-SPI test does not reach easily — empty cells, the "Playing" status, the selection
// followed as focus while the board keeps the keyboard, and the dialogs' close control.

#include "core/catalogue/builtin_clips.h"
#include "test_audio_controls.h"
#include "test_env.h"
#include "ui/app/accessibility.h"
#include "ui/app/soundboard_page.h"
#include "ui/board/clip_button.h"
#include "ui/board/clip_matrix.h"
#include "ui/board/clip_title_bar.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/footer.h"
#include "ui/dialogs/help_dialog.h"

#include <QAccessible>

using namespace blorp;

namespace {

constexpr int loadTimeoutMs = 120000;

QAccessibleInterface *a11y(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QStringList firstClips(int count)
{
    QStringList names = builtinClipNames();
    names.sort();
    return names.mid(0, count);
}

// The first twenty built-in clips: page 2 holds four of them and twelve empty tiles.
struct Board
{
    SoundboardPage page{testAudioControls(), SoundboardPage::Options{false, firstClips(20)}};
    DesktopSoundboard *board = nullptr;
    ClipMatrix *matrix = nullptr;

    bool ready()
    {
        page.resize(900, 700);
        page.show();
        if (!QTest::qWaitForWindowExposed(&page))
            return false;
        if (!QTest::qWaitFor([this] { return page.board() != nullptr; }, loadTimeoutMs))
            return false;
        board = page.board();
        matrix = board->findChild<ClipMatrix *>();
        page.activateWindow();
        return QTest::qWaitForWindowActive(&page) && QTest::qWaitFor([this] { return board->hasFocus(); });
    }
};

} // namespace

class TestBoardAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Accessibility::install(); }

    void emptyTilesAreUnavailableButtons()
    {
        Board fixture;
        QVERIFY(fixture.ready());
        QTest::keyClick(fixture.board, Qt::Key_2);
        const QStringList names{"Dun dun dun", "Ambient hum", "Café chatter", "Spaceship idle"};
        for (int i = 0; i < ClipMatrix::cellCount; ++i) {
            QAccessibleInterface *cell = a11y(fixture.matrix->cell(i));
            QCOMPARE(cell->role(), QAccessible::Button);
            QCOMPARE(cell->text(QAccessible::Name), i < 4 ? names[i] : QStringLiteral("Empty"));
            QCOMPARE(bool(cell->state().disabled), i >= 4);
        }
    }

    // Arrows move the selection while the board keeps the keyboard; the selected cell reads as
    // focused, and only that one. (The focus event itself is checked over AT-SPI: offscreen Qt
    // sends no accessibility events.)
    void selectionIsFollowedAsFocus()
    {
        Board fixture;
        QVERIFY(fixture.ready());
        QVERIFY(a11y(fixture.matrix->cell(0))->state().focused);
        QTest::keyClick(fixture.board, Qt::Key_Right);
        QVERIFY(a11y(fixture.matrix->cell(1))->state().focused);
        QVERIFY(a11y(fixture.matrix->cell(1))->state().selected);
        QVERIFY(!a11y(fixture.matrix->cell(0))->state().focused);
        QVERIFY(!a11y(fixture.matrix->cell(0))->state().selected);
        QVERIFY(fixture.board->hasFocus());
    }

    // The press action plays the clip as a click does: the cell says "Playing", the title is
    // its label as text; Escape ends it.
    void pressActionPlaysAndTheTitleReadsIt()
    {
        Board fixture;
        QVERIFY(fixture.ready());
        QAccessibleInterface *cell = a11y(fixture.matrix->cell(2));
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("Squirk"));
        QVERIFY(cell->actionInterface());
        cell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

        QAccessibleInterface *title = a11y(fixture.board->findChild<ClipTitleBar *>());
        QCOMPARE(title->role(), QAccessible::StaticText);
        QVERIFY(title->textInterface());
        QCOMPARE(title->textInterface()->text(0, -1), QStringLiteral("Squirk"));
        QCOMPARE(title->textInterface()->characterCount(), 6);
        QTRY_COMPARE(cell->text(QAccessible::Description), QStringLiteral("Playing"));
        QCOMPARE(a11y(fixture.matrix->cell(3))->text(QAccessible::Description), QString());

        QTest::keyClick(fixture.board, Qt::Key_Escape);
        QTRY_COMPARE(cell->text(QAccessible::Description), QString());
        QCOMPARE(title->textInterface()->text(0, -1), QStringLiteral("Squirk"));
    }

    void dialogCloseControlIsANamedButton()
    {
        Board fixture;
        QVERIFY(fixture.ready());
        QPointer<HelpDialog> help = fixture.board->findChild<Footer *>()->_showHelpDialog();
        QAccessibleInterface *close = a11y(help->closeControl());
        QCOMPARE(close->role(), QAccessible::Button);
        QCOMPARE(close->text(QAccessible::Name), QStringLiteral("Close"));
        close->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(!help);
    }
};

BLORP_GUI_TEST_MAIN(TestBoardAccessibility)

#include "tst_board_accessibility.moc"
