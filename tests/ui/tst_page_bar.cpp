#include "test_env.h"

#include "board_views_fixture.h"
#include "ui/board/animation_controller.h"
#include "ui/board/page_bar.h"
#include "ui/widgets/colors.h"
#include "ui/widgets/face_button.h"

#include <QSignalSpy>

using namespace blorp;

using namespace BoardViewsFixture;

namespace {

constexpr QRgb white = 0xFFFFFFFF;
using Look = DesktopSoundboardState::PageButtonLook;

// A point of the face near its top edge, clear of the border and the label or icon.
QRgb faceTop(FaceButton *button)
{
    const QRect face = button->faceRect();
    return render(*button).pixel(face.left() + face.width() / 5, face.top() + 4);
}

QRgb faceBottom(FaceButton *button)
{
    const QRect face = button->faceRect();
    return render(*button).pixel(face.left() + face.width() / 5, face.bottom() - 4);
}

} // namespace

class TestPageBar : public QObject
{
    Q_OBJECT

private slots:
    void layoutTwoRowsOfFourSlots()
    {
        Board board(112);
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        for (int slot = 0; slot < 7; ++slot)
            QCOMPARE(bar.pageButton(slot)->y() == bar.pageButton(0)->y(), slot < 3);
        // Row 2 lines up with row 1: Page 4 under Page 1, Page 7 under the action pair.
        QCOMPARE(bar.pageButton(3)->x(), bar.pageButton(0)->x());
        QCOMPARE(bar.pageButton(6)->x(), bar.replayButton()->x());
        QCOMPARE(bar.randomButton()->geometry().right(), bar.pageButton(6)->geometry().right());
        QVERIFY(qAbs(bar.replayButton()->width() - bar.randomButton()->width()) <= 1);
        QVERIFY(qAbs(bar.replayButton()->width() * 2 - bar.pageButton(0)->width()) <= 2);
        QCOMPARE(bar.replayButton()->y(), bar.pageButton(0)->y());
        QCOMPARE(bar.pageButton(0)->height(), bar.pageButton(4)->height());
    }

    void pageButtonLooks_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QRgb>("top");
        QTest::addColumn<QRgb>("bottom");
        QTest::addColumn<int>("look");
        // Three pages; page 1 shown; a random clip of page 3 plays with the pulse at its top,
        // so its page's face is half-way from 0xFF4D6A8A / 0xFF3D5A7A to white.
        QTest::newRow("active") << 0 << QRgb(0xFF8FB8E8) << QRgb(0xFF6A9DD6) << int(Look::Active);
        QTest::newRow("available") << 1 << QRgb(0xFF4D6A8A) << QRgb(0xFF3D5A7A) << int(Look::Available);
        QTest::newRow("random-playing pulses half-way")
            << 2 << QRgb(0xFFA6B5C5) << QRgb(0xFF9EADBD) << int(Look::RandomPlaying);
        QTest::newRow("missing page") << 5 << QRgb(0xFF3A4F66) << QRgb(0xFF2A3F56) << int(Look::Missing);
    }

    void pageButtonLooks()
    {
        QFETCH(int, slot);
        QFETCH(QRgb, top);
        QFETCH(QRgb, bottom);
        QFETCH(int, look);
        Board board(40);
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        board.play(board.sounds[35], 2);
        board.fields().lastTrigger() = DesktopSoundboardState::Trigger::Random;
        board.fields().changed();
        board.fields().pulseController().setValue(1.0);

        QCOMPARE(int(board.state->pageButtonLook(slot)), look);
        FaceButton *button = bar.pageButton(slot);
        COMPARE_COLOR(faceTop(button), top, 6);
        COMPARE_COLOR(faceBottom(button), bottom, 6);
        QCOMPARE(button->isClickable(), slot < 3);
    }

    void randomPageMarkNeedsPlayingAndAnotherPage()
    {
        Board board(40);
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        board.play(board.sounds[1], 0); // page 1, which is shown
        board.fields().lastTrigger() = DesktopSoundboardState::Trigger::Random;
        board.fields().changed();
        QCOMPARE(board.state->pageButtonLook(0), Look::Active);
        QVERIFY(board.state->isRandomLit());

        board.fields().playingPage() = 1;
        board.fields().lastTrigger() = DesktopSoundboardState::Trigger::Replay;
        board.fields().changed();
        QCOMPARE(board.state->pageButtonLook(1), Look::Available);
        QVERIFY(board.state->isReplayLit() && !board.state->isRandomLit());

        board.fields().lastTrigger() = DesktopSoundboardState::Trigger::Random;
        board.fields().isPlaying() = false;
        board.fields().changed();
        QCOMPARE(board.state->pageButtonLook(1), Look::Available);
        QVERIFY(!board.state->isRandomLit() && !board.state->isReplayLit());
    }

    void activeButtonHasAWhiteBorder()
    {
        Board board(40);
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        // Alone in its window the bar hands the focus to its first button; on the board the
        // board keeps it, and the focus ring would cover the border looked at here.
        bar.pageButton(0)->clearFocus();
        const QRect face = bar.pageButton(0)->faceRect();
        const QImage active = render(*bar.pageButton(0));
        const QImage other = render(*bar.pageButton(1));
        const QPoint edge(face.center().x(), face.top());
        COMPARE_COLOR(active.pixel(edge), white, 8);
        COMPARE_COLOR(active.pixel(edge + QPoint(0, 1)), white, 8);
        QVERIFY(!near(other.pixel(edge + QPoint(0, 1)), white, 60));
        const QRgb glow = active.pixel(edge - QPoint(0, 2));
        QVERIFY2(qBlue(glow) > qRed(glow) + 30, qPrintable(hex(glow))); // blue glow
        QCOMPARE(other.pixel(edge - QPoint(0, 2)), other.pixel(1, 1)); // no glow: the background
    }

    void actionButtonsLightWhileTheirClipPlays_data()
    {
        QTest::addColumn<DesktopSoundboardState::Trigger>("trigger");
        QTest::addColumn<bool>("flashing");
        QTest::addColumn<double>("flash");
        QTest::addColumn<double>("pulse");
        QTest::addColumn<QRgb>("litTop"); // the lit button's top colour
        // Random's normal top is 0xFFFF7BAB; 60 % of the way to white is 0xFFFFCADD.
        QTest::newRow("random, flash high")
            << DesktopSoundboardState::Trigger::Random << true << 0.9 << 0.0 << white;
        QTest::newRow("random, flash low")
            << DesktopSoundboardState::Trigger::Random << true << 0.3 << 0.8 << QRgb(0xFFFF7BAB);
        QTest::newRow("random, pulse full value")
            << DesktopSoundboardState::Trigger::Random << false << 0.9 << 0.6 << QRgb(0xFFFFCADD);
        QTest::newRow("replay, flash high")
            << DesktopSoundboardState::Trigger::Replay << true << 0.7 << 0.0 << white;
        QTest::newRow("replay, pulse")
            << DesktopSoundboardState::Trigger::Replay << false << 0.0 << 1.0 << white;
        QTest::newRow("replay, pulse low")
            << DesktopSoundboardState::Trigger::Replay << false << 0.0 << 0.0 << QRgb(0xFF7FC5FF);
    }

    void actionButtonsLightWhileTheirClipPlays()
    {
        QFETCH(DesktopSoundboardState::Trigger, trigger);
        QFETCH(bool, flashing);
        QFETCH(double, flash);
        QFETCH(double, pulse);
        QFETCH(QRgb, litTop);
        Board board(40);
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        board.play(board.sounds[2], 0);
        board.fields().lastTrigger() = trigger;
        board.fields().isFlashing() = flashing;
        board.fields().changed();
        board.fields().flashController().setValue(flash);
        board.fields().pulseController().setValue(pulse);

        const bool random = trigger == DesktopSoundboardState::Trigger::Random;
        FaceButton *lit = random ? bar.randomButton() : bar.replayButton();
        FaceButton *dark = random ? bar.replayButton() : bar.randomButton();
        COMPARE_COLOR(faceTop(lit), litTop, 6);
        COMPARE_COLOR(faceTop(dark), random ? QRgb(0xFF7FC5FF) : QRgb(0xFFFF7BAB), 6);
    }

    // At the white end of the flash the white icon keeps a dark outline, so it stays visible on
    // the white face.
    void actionIconsKeepAnOutlineAtTheWhiteEnd_data()
    {
        QTest::addColumn<DesktopSoundboardState::Trigger>("trigger");
        QTest::newRow("random") << DesktopSoundboardState::Trigger::Random;
        QTest::newRow("replay") << DesktopSoundboardState::Trigger::Replay;
    }
    void actionIconsKeepAnOutlineAtTheWhiteEnd()
    {
        QFETCH(DesktopSoundboardState::Trigger, trigger);
        Board board(40);
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        board.play(board.sounds[2], 0);
        board.fields().lastTrigger() = trigger;
        board.fields().isFlashing() = true;
        board.fields().changed();
        board.fields().flashController().setValue(1.0);
        FaceButton *lit
            = trigger == DesktopSoundboardState::Trigger::Random ? bar.randomButton() : bar.replayButton();
        lit->clearFocus();
        const QRect face = lit->faceRect();
        COMPARE_COLOR(faceTop(lit), white, 6); // the white end
        // Inside the icon's square, dark pixels draw its outline.
        const int side = PageBar::iconSideFor(face);
        const QRect icon(face.center().x() - side / 2, face.center().y() - side / 2, side, side);
        const QImage image = render(*lit);
        int dark = 0;
        for (int y = icon.top(); y <= icon.bottom(); ++y)
            for (int x = icon.left(); x <= icon.right(); ++x)
                dark += QColor::fromRgb(image.pixel(x, y)).lightness() < 100 ? 1 : 0;
        QVERIFY2(dark >= side, qPrintable(QString::number(dark)));
    }

    // The page labels keep their size of the default window and a margin on a low bar; the
    // icons stay legible.
    void labelsAndIconsOnALowBar_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rowHeight");
        QTest::newRow("default window") << 960 << PageBar::rowHeight;
        QTest::newRow("800x450") << 800 << PageBar::minimumRowHeight;
        QTest::newRow("narrow and low") << 620 << PageBar::minimumRowHeight;
    }
    void labelsAndIconsOnALowBar()
    {
        QFETCH(int, width);
        QFETCH(int, rowHeight);
        Board board(112);
        PageBar bar(board.state.get());
        bar.setRowHeight(rowHeight);
        QVERIFY(showAt(bar, {width, bar.sizeHint().height()}));
        bar.pageButton(0)->clearFocus();
        QCoreApplication::processEvents();

        // The label's white pixels on page 2's face: no higher than the 15 px type, and clear
        // of the face's edges.
        FaceButton *page = bar.pageButton(1);
        const QImage image = render(*page);
        const QRect face = page->faceRect();
        QRect text;
        for (int y = face.top() + 2; y < face.bottom() - 1; ++y)
            for (int x = face.left() + 2; x < face.right() - 1; ++x)
                if (QColor::fromRgb(image.pixel(x, y)).lightness() > 200)
                    text |= QRect(x, y, 1, 1);
        QVERIFY(!text.isEmpty());
        QVERIFY2(text.height() <= 15, qPrintable(QString::number(text.height())));
        QVERIFY2(text.top() - face.top() >= 4 && face.bottom() - text.bottom() >= 4,
            qPrintable(QStringLiteral("text %1..%2 in a face %3..%4")
                           .arg(text.top())
                           .arg(text.bottom())
                           .arg(face.top())
                           .arg(face.bottom())));

        // The random icon is drawn at least 18 px square.
        QVERIFY(PageBar::iconSideFor(bar.randomButton()->faceRect()) >= 18);
        const QImage random = render(*bar.randomButton());
        QRect icon;
        for (int y = 0; y < random.height(); ++y)
            for (int x = 0; x < random.width(); ++x)
                if (QColor::fromRgb(random.pixel(x, y)).lightness() > 235)
                    icon |= QRect(x, y, 1, 1);
        QVERIFY2(icon.width() >= 14 && icon.height() >= 12,
            qPrintable(QStringLiteral("%1x%2").arg(icon.width()).arg(icon.height())));
    }

    void clicks()
    {
        Board board(40); // three pages
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        board.fields().selectedIndex() = 9; // as after arrow keys
        QSignalSpy changes(board.state.get(), &DesktopSoundboardState::changed);

        FaceButton *page3 = bar.pageButton(2);
        QTest::mouseClick(page3, Qt::LeftButton, {}, page3->faceRect().center());
        QCOMPARE(board.state->currentPage(), 2);
        QCOMPARE(board.state->selectedIndex(), 9);
        QCOMPARE(changes.size(), 1);

        FaceButton *page6 = bar.pageButton(5); // no such page
        QTest::mouseClick(page6, Qt::LeftButton, {}, page6->faceRect().center());
        QCOMPARE(board.state->currentPage(), 2);
        QTest::mouseMove(page6, page6->faceRect().center());
        QCOMPARE(page6->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseMove(page3, page3->faceRect().center());
        QCOMPARE(page3->cursor().shape(), Qt::PointingHandCursor);

        FaceButton *random = bar.randomButton();
        QTest::mouseMove(random, random->faceRect().center());
        QCOMPARE(random->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(random, Qt::LeftButton, {}, random->faceRect().center());
        QCOMPARE(board.state->lastTrigger(), std::optional(DesktopSoundboardState::Trigger::Random));
        QVERIFY(board.state->currentPath().has_value());
        QCOMPARE(board.state->currentPage(), 2); // a random clip never changes the page shown

        FaceButton *replay = bar.replayButton();
        QTest::mouseClick(replay, Qt::LeftButton, {}, replay->faceRect().center());
        QCOMPARE(board.state->lastTrigger(), std::optional(DesktopSoundboardState::Trigger::Replay));
    }

    void onePageLeavesSixDarkSlots()
    {
        Board board(5);
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        QCOMPARE(board.state->pageButtonLook(0), Look::Active);
        for (int slot = 1; slot < 7; ++slot) {
            QCOMPARE(board.state->pageButtonLook(slot), Look::Missing);
            QVERIFY(!bar.pageButton(slot)->isClickable());
        }
    }
};

BLORP_GUI_TEST_MAIN(TestPageBar)
#include "tst_page_bar.moc"
