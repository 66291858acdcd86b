#include "test_env.h"

#include "board_views_fixture.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/find_box.h"

#include <QApplication>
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
        , screen(AudioService::instance(), board.sounds, board.waveforms)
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
