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
        // Three pages; page 1 shown; a random clip of page 3 plays with the pulse at its top.
        const double t = 0.5;
        QTest::newRow("active") << 0 << Colors::pageActiveTop << Colors::pageActiveBottom
                                << int(PageBar::PageLook::Active);
        QTest::newRow("available") << 1 << Colors::pageTop << Colors::pageBottom
                                   << int(PageBar::PageLook::Available);
        QTest::newRow("random-playing pulses half-way")
            << 2 << Colors::towardsWhite(Colors::pageTop, t) << Colors::towardsWhite(Colors::pageBottom, t)
            << int(PageBar::PageLook::RandomPlaying);
        QTest::newRow("missing page")
            << 5 << Colors::pageMissingTop << Colors::pageMissingBottom << int(PageBar::PageLook::Missing);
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
        board.state->_lastTrigger = QStringLiteral("random");
        emit board.state->changed();
        board.state->_pulseController->setValue(1.0);

        QCOMPARE(int(bar.pageLook(slot)), look);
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
        board.state->_lastTrigger = QStringLiteral("random");
        emit board.state->changed();
        QCOMPARE(bar.pageLook(0), PageBar::PageLook::Active);
        QVERIFY(bar.isRandomLit());

        board.state->_playingPage = 1;
        board.state->_lastTrigger = QStringLiteral("replay");
        emit board.state->changed();
        QCOMPARE(bar.pageLook(1), PageBar::PageLook::Available);
        QVERIFY(bar.isReplayLit() && !bar.isRandomLit());

        board.state->_lastTrigger = QStringLiteral("random");
        board.state->_isPlaying = false;
        emit board.state->changed();
        QCOMPARE(bar.pageLook(1), PageBar::PageLook::Available);
        QVERIFY(!bar.isRandomLit() && !bar.isReplayLit());
    }

    void activeButtonHasAWhiteBorder()
    {
        Board board(40);
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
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
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("flashing");
        QTest::addColumn<double>("flash");
        QTest::addColumn<double>("pulse");
        QTest::addColumn<double>("towardsWhite"); // for the lit button; -1: white
        QTest::newRow("random, flash high") << QStringLiteral("random") << true << 0.9 << 0.0 << -1.0;
        QTest::newRow("random, flash low") << QStringLiteral("random") << true << 0.3 << 0.8 << 0.0;
        QTest::newRow("random, pulse full value") << QStringLiteral("random") << false << 0.9 << 0.6 << 0.6;
        QTest::newRow("replay, flash high") << QStringLiteral("replay") << true << 0.7 << 0.0 << -1.0;
        QTest::newRow("replay, pulse") << QStringLiteral("replay") << false << 0.0 << 1.0 << 1.0;
    }

    void actionButtonsLightWhileTheirClipPlays()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, flashing);
        QFETCH(double, flash);
        QFETCH(double, pulse);
        QFETCH(double, towardsWhite);
        Board board(40);
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        board.play(board.sounds[2], 0);
        board.state->_lastTrigger = trigger;
        board.state->_isFlashing = flashing;
        emit board.state->changed();
        board.state->_flashController->setValue(flash);
        board.state->_pulseController->setValue(pulse);

        const bool random = trigger == QLatin1String("random");
        FaceButton *lit = random ? bar.randomButton() : bar.replayButton();
        FaceButton *dark = random ? bar.replayButton() : bar.randomButton();
        const QRgb normalTop = random ? Colors::randomTop : Colors::replayTop;
        const QRgb expected = towardsWhite < 0 ? white : Colors::towardsWhite(normalTop, towardsWhite);
        COMPARE_COLOR(faceTop(lit), expected, 6);
        COMPARE_COLOR(faceTop(dark), random ? Colors::replayTop : Colors::randomTop, 6);
    }

    void clicks()
    {
        Board board(40); // three pages
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        board.state->_selectedIndex = 9;
        QSignalSpy changes(board.state.get(), &DesktopSoundboardState::changed);

        FaceButton *page3 = bar.pageButton(2);
        QTest::mouseClick(page3, Qt::LeftButton, {}, page3->faceRect().center());
        QCOMPARE(board.state->_currentPage, 2);
        QCOMPARE(board.state->_selectedIndex, 9);
        QCOMPARE(changes.size(), 1);

        FaceButton *page6 = bar.pageButton(5); // no such page
        QTest::mouseClick(page6, Qt::LeftButton, {}, page6->faceRect().center());
        QCOMPARE(board.state->_currentPage, 2);
        QTest::mouseMove(page6, page6->faceRect().center());
        QCOMPARE(page6->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseMove(page3, page3->faceRect().center());
        QCOMPARE(page3->cursor().shape(), Qt::PointingHandCursor);

        FaceButton *random = bar.randomButton();
        QTest::mouseMove(random, random->faceRect().center());
        QCOMPARE(random->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(random, Qt::LeftButton, {}, random->faceRect().center());
        QCOMPARE(board.state->_lastTrigger, QStringLiteral("random"));
        QVERIFY(board.state->_currentPath.has_value());
        QCOMPARE(board.state->_currentPage, 2); // a random clip never changes the page shown

        FaceButton *replay = bar.replayButton();
        QTest::mouseClick(replay, Qt::LeftButton, {}, replay->faceRect().center());
        QCOMPARE(board.state->_lastTrigger, QStringLiteral("replay"));
    }

    void onePageLeavesSixDarkSlots()
    {
        Board board(5);
        PageBar bar(board.state.get());
        QVERIFY(showAt(bar, {1000, bar.sizeHint().height()}));
        QCOMPARE(bar.pageLook(0), PageBar::PageLook::Active);
        for (int slot = 1; slot < 7; ++slot) {
            QCOMPARE(bar.pageLook(slot), PageBar::PageLook::Missing);
            QVERIFY(!bar.pageButton(slot)->isClickable());
        }
    }
};

BLORP_GUI_TEST_MAIN(TestPageBar)
#include "tst_page_bar.moc"
