#include "test_audio_controls.h"
#include "test_env.h"

#include "board_views_fixture.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/find_box.h"
#include "ui/widgets/colors.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

using namespace blorp;

using namespace BoardViewsFixture;

namespace {

// The board as the window shows it, holding the keys.
struct Screen
{
    explicit Screen(int clipCount)
        : board(clipCount)
        , screen(AudioService::instance(), testAudioControls(), board.sounds, board.waveforms)
    { }

    bool show()
    {
        if (!showAt(screen, {1000, 760}))
            return false;
        screen.activateWindow();
        if (!QTest::qWaitForWindowActive(&screen))
            return false;
        screen.setFocus();
        return screen.hasFocus();
    }

    DesktopSoundboardState &state() { return *screen.state(); }
    FindBox &box() { return *screen.findBox(); }

    // Keys go where the window system sends them: to the focused widget.
    void key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    }
    void type(const QString &text) { QTest::keyClicks(QApplication::focusWidget(), text); }

    QStringList matchTexts()
    {
        QStringList texts;
        for (int row = 0; row < box().matches()->count(); ++row)
            texts << box().matches()->item(row)->text();
        return texts;
    }

    Board board;
    DesktopSoundboard screen;
};

} // namespace

class TestFindBox : public QObject
{
    Q_OBJECT

private slots:
    void opensWithControlFOrSlash_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Ctrl+F") << int(Qt::Key_F) << int(Qt::ControlModifier);
        QTest::newRow("/") << int(Qt::Key_Slash) << int(Qt::NoModifier);
    }
    void opensWithControlFOrSlash()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Screen s(40);
        QVERIFY(s.show());
        QVERIFY(!s.box().isVisible());
        s.key(key, Qt::KeyboardModifiers(modifiers));
        QVERIFY(s.box().isVisible());
        QCOMPARE(QApplication::focusWidget(), s.box().query());
        QVERIFY(s.box().query()->text().isEmpty());
        QCOMPARE(s.box().matches()->count(), 40); // every clip until something is typed
        QVERIFY(s.screen.rect().contains(s.box().geometry()));
    }

    // Typing filters every page's clips, each match naming its page; the arrows choose and
    // Enter plays the chosen clip on its own page, closing the box.
    void typeArrowEnterPlaysTheMatch()
    {
        Screen s(40);
        QVERIFY(s.show());
        s.key(Qt::Key_Slash);
        s.type(QStringLiteral("clip 3"));
        // Clip 3 is on page 1, Clip 30 to 32 on page 2, Clip 33 to 39 on page 3.
        const QStringList texts = s.matchTexts();
        QCOMPARE(texts.size(), 11);
        QVERIFY(
            texts[0].startsWith(QStringLiteral("Clip 3 ")) && texts[0].endsWith(QStringLiteral("Page 1")));
        QVERIFY(
            texts[1].startsWith(QStringLiteral("Clip 30 ")) && texts[1].endsWith(QStringLiteral("Page 2")));
        QVERIFY(
            texts[10].startsWith(QStringLiteral("Clip 39 ")) && texts[10].endsWith(QStringLiteral("Page 3")));
        QCOMPARE(s.box().matches()->currentRow(), 0);

        s.key(Qt::Key_Down);
        s.key(Qt::Key_Down);
        s.key(Qt::Key_Up);
        s.key(Qt::Key_Down);
        s.key(Qt::Key_Down);
        QCOMPARE(s.box().matches()->currentRow(), 3);
        QCOMPARE(s.state().currentPage(), 0); // the arrows did not reach the board
        QCOMPARE(s.state().selectedIndex(), 0);

        s.key(Qt::Key_Return);
        QVERIFY(!s.box().isVisible());
        QCOMPARE(s.state().currentLabel(), QStringLiteral("Clip 32"));
        QCOMPARE(s.state().currentPath(), s.board.sounds[31].path);
        QCOMPARE(s.state().playingPage(), std::optional<int>(1));
        QVERIFY(!s.state().lastTrigger()); // cleared, as by Space on its cell
        QCOMPARE(QApplication::focusWidget(), &s.screen);
    }

    void noMatchPlaysNothing()
    {
        Screen s(40);
        QVERIFY(s.show());
        s.key(Qt::Key_F, Qt::ControlModifier);
        s.type(QStringLiteral("nothing like it"));
        QCOMPARE(s.box().matches()->count(), 0);
        s.key(Qt::Key_Return);
        QVERIFY(s.state().currentLabel().isEmpty());
    }

    // The user sees why the list is empty.
    void noMatchSaysSo()
    {
        Screen s(40);
        QVERIFY(s.show());
        s.key(Qt::Key_Slash);
        QVERIFY(!s.box().noMatch()->isVisible());
        s.type(QStringLiteral("zzz"));
        QVERIFY(s.box().noMatch()->isVisible());
        QCOMPARE(s.box().noMatch()->text(), QStringLiteral("No clip matches."));
        QVERIFY(!s.box().matches()->isVisible());
        s.key(Qt::Key_Backspace);
        s.key(Qt::Key_Backspace);
        s.key(Qt::Key_Backspace);
        QVERIFY(!s.box().noMatch()->isVisible());
        QCOMPARE(s.box().matches()->count(), 40);
    }

    // The list ends on a whole row, in a tall window and in one that has room for three rows.
    void lastRowShownIsWhole_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("1000x760") << QSize(1000, 760);
        QTest::newRow("low") << QSize(700, 150);
    }
    void lastRowShownIsWhole()
    {
        QFETCH(QSize, window);
        Screen s(40);
        QVERIFY(s.show());
        s.screen.resize(window);
        s.key(Qt::Key_Slash);
        QListWidget *list = s.box().matches();
        const QRect viewport = list->viewport()->rect();
        int whole = 0;
        for (int row = 0; row < list->count(); ++row) {
            const QRect item = list->visualItemRect(list->item(row));
            if (!item.intersects(viewport))
                continue;
            QVERIFY2(viewport.contains(item),
                qPrintable(QStringLiteral("row %1 at %2+%3 in a viewport %4 high")
                               .arg(row)
                               .arg(item.y())
                               .arg(item.height())
                               .arg(viewport.height())));
            ++whole;
        }
        QVERIFY(whole >= 1);
        QVERIFY(s.screen.rect().contains(s.box().geometry()));
        // Scrolled to the end, the last row is whole too.
        for (int i = 0; i < 40; ++i)
            s.key(Qt::Key_Down);
        QVERIFY(viewport.contains(list->visualItemRect(list->item(39))));
        // In the board's font: the clip labels' weight on the board's panel colour.
        QCOMPARE(list->font().weight(), QFont::DemiBold);
        QCOMPARE(list->palette().color(QPalette::Base).rgba(), QRgb(Colors::panelBackground));
    }

    // A match on another page is played on its page: the board shows that page, and the clip's
    // cell is the one that lights up.
    void playingAMatchShowsItsPage()
    {
        Screen s(40);
        QVERIFY(s.show());
        s.key(Qt::Key_Slash);
        s.type(QStringLiteral("clip-35"));
        QCOMPARE(s.matchTexts().size(), 1);
        s.key(Qt::Key_Return);
        QCOMPARE(s.state().currentPage(), 2);
        QCOMPARE(s.state().currentLabel(), QStringLiteral("Clip 35"));
        QCOMPARE(s.state().playingPage(), std::optional<int>(2));
    }

    // While the box is open the board's keys type into it; Escape closes it and the board
    // has its keys back, with nothing played or moved.
    void escapeGivesTheBoardItsKeysBack()
    {
        Screen s(40);
        QVERIFY(s.show());
        s.key(Qt::Key_Slash);
        s.type(QStringLiteral("2"));
        s.key(Qt::Key_Right);
        s.key(Qt::Key_Space);
        s.key(Qt::Key_R);
        QCOMPARE(s.state().currentPage(), 0);
        QCOMPARE(s.state().selectedIndex(), 0);
        QVERIFY(s.state().currentLabel().isEmpty());
        QCOMPARE(s.box().query()->text(), QStringLiteral("2 r"));

        s.key(Qt::Key_Escape);
        QVERIFY(!s.box().isVisible());
        QCOMPARE(QApplication::focusWidget(), &s.screen);
        s.key(Qt::Key_2);
        QCOMPARE(s.state().currentPage(), 1);
        s.key(Qt::Key_Right);
        QCOMPARE(s.state().selectedIndex(), 1);
        s.key(Qt::Key_Space);
        QCOMPARE(s.state().currentLabel(), QStringLiteral("Clip 18"));
    }
};

BLORP_GUI_TEST_MAIN(TestFindBox)
#include "tst_find_box.moc"
