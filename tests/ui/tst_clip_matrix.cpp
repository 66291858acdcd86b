#include "test_audio_controls.h"
#include "test_env.h"

#include "board_views_fixture.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/mix/mix_tap.h"
#include "core/audio/mix/mixer.h"
#include "core/audio_fixtures.h"
#include "ui/board/animation_controller.h"
#include "ui/board/clip_button.h"
#include "ui/board/clip_matrix.h"
#include "ui/board/clip_title_bar.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/footer.h"
#include "ui/board/now_playing_panel.h"
#include "ui/board/page_bar.h"
#include "ui/widgets/colors.h"
#include "ui/widgets/face_button.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <QCoro/QCoroTask>

#include <cmath>

using namespace blorp;

using namespace BoardViewsFixture;
using namespace std::chrono_literals;

namespace {

constexpr QRgb gold = 0xFFFFD966;
constexpr QRgb white = 0xFFFFFFFF;
constexpr QRgb emptyCell = 0xFF3A3A3A;
constexpr QRgb clipFaceTop = 0xFF7A5A42;

// Points of a cell in matrix coordinates: on its border, just outside its face (the glow)
// and inside its face near the top-left corner (clear of the label).
struct CellPoints
{
    QPoint border;
    QPoint glow;
    QPoint face;
};

CellPoints pointsOf(const ClipMatrix &matrix, int index)
{
    const ClipButton *cell = matrix.cell(index);
    const QRect face = cell->faceRect().translated(cell->pos());
    const int midY = face.center().y();
    return {{face.left(), midY}, {face.left() - 2, midY}, {face.left() + 12, face.top() + 12}};
}

} // namespace

class TestClipMatrix : public QObject
{
    Q_OBJECT

private slots:
    void cellsShowThePageThenEmptyTiles()
    {
        Board board(20); // page 2 holds 4 clips
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        board.fields().currentPage() = 1;
        board.fields().changed();
        for (int i = 0; i < 16; ++i) {
            const auto &clip = matrix.cell(i)->clip();
            QCOMPARE(clip.has_value(), i < 4);
            if (clip)
                QCOMPARE(*clip, board.sounds[16 + i]);
        }
        const QImage image = render(matrix);
        COMPARE_COLOR(image.pixel(pointsOf(matrix, 9).face), emptyCell, 4);
        COMPARE_COLOR(image.pixel(pointsOf(matrix, 1).face), clipFaceTop, 14);

        // All 16 cells share the area equally, in four rows and four columns.
        for (int i = 0; i < 16; ++i) {
            const QRect cell = matrix.cell(i)->geometry();
            QVERIFY(qAbs(cell.width() - matrix.cell(0)->width()) <= 1);
            QVERIFY(qAbs(cell.height() - matrix.cell(0)->height()) <= 1);
            QCOMPARE(cell.y() == matrix.cell(i % 4)->y(), i < 4);
        }
        QVERIFY(matrix.cell(15)->geometry().bottom() >= matrix.height() - 2);
    }

    void emptyCatalogueShowsSixteenEmptyCells()
    {
        Board board(0);
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        const QImage image = render(matrix);
        for (int i = 0; i < 16; ++i) {
            QVERIFY(!matrix.cell(i)->clip().has_value());
            QVERIFY(!matrix.cell(i)->isClickable());
            COMPARE_COLOR(image.pixel(pointsOf(matrix, i).face), emptyCell, 4);
        }
    }

    void goldBorderOnTheSelectedCellOnly()
    {
        Board board(16);
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        board.fields().selectedIndex() = 6;
        board.fields().changed();
        const QImage image = render(matrix);

        const CellPoints selected = pointsOf(matrix, 6);
        COMPARE_COLOR(image.pixel(selected.border), gold, 10);
        COMPARE_COLOR(image.pixel(selected.border + QPoint(1, 0)), gold, 10); // twice as wide
        const QRgb glow = image.pixel(selected.glow);
        QVERIFY2(qRed(glow) > qBlue(glow) + 30, qPrintable(hex(glow))); // gold-tinted halo

        const CellPoints other = pointsOf(matrix, 5);
        const QRgb plain = image.pixel(other.border);
        QVERIFY2(!near(plain, gold, 60), qPrintable(hex(plain)));
        QVERIFY(!near(image.pixel(other.border + QPoint(1, 0)), gold, 60));
        QCOMPARE(image.pixel(other.glow), image.pixel(QPoint(other.glow.x(), 2)));
    }

    void selectedEmptyCellLooksAsAlways()
    {
        Board board(3); // one page of three clips
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        board.fields().selectedIndex() = 10;
        board.fields().changed();
        QVERIFY(!matrix.cell(10)->isSelected());
        const QImage image = render(matrix);
        for (int i = 0; i < 16; ++i) {
            const CellPoints points = pointsOf(matrix, i);
            QVERIFY2(!near(image.pixel(points.border), gold, 60), qPrintable(QString::number(i)));
        }
        const CellPoints selected = pointsOf(matrix, 10);
        const CellPoints unselected = pointsOf(matrix, 11);
        QCOMPARE(image.pixel(selected.border), image.pixel(unselected.border));
        QCOMPARE(image.pixel(selected.glow), image.pixel(unselected.glow));
        QCOMPARE(image.pixel(selected.face), image.pixel(unselected.face));
    }

    void selectionIsACellAcrossPages()
    {
        Board board(32);
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        board.fields().selectedIndex() = 2;
        board.fields().currentPage() = 1;
        board.fields().changed();
        QVERIFY(matrix.cell(2)->isSelected());
        QCOMPARE(matrix.cell(2)->clip()->path, board.sounds[18].path);
        COMPARE_COLOR(render(matrix).pixel(pointsOf(matrix, 2).border), gold, 10);
    }

    void playingButtonBlinksThenPulses_data()
    {
        QTest::addColumn<bool>("flashing");
        QTest::addColumn<double>("flash");
        QTest::addColumn<double>("pulse");
        QTest::addColumn<QRgb>("expected");
        QTest::newRow("flash above 0.5: white") << true << 0.8 << 0.0 << white;
        QTest::newRow("flash at 0.51: white") << true << 0.51 << 0.0 << white;
        // The clip face's top is 0xFF7A5A42; half-way to white is 0xFFBDADA1.
        QTest::newRow("flash at 0.5: normal") << true << 0.5 << 1.0 << QRgb(0xFF7A5A42);
        QTest::newRow("flash low, pulse ignored") << true << 0.2 << 1.0 << QRgb(0xFF7A5A42);
        QTest::newRow("pulse 0: normal") << false << 0.9 << 0.0 << QRgb(0xFF7A5A42);
        QTest::newRow("pulse 0.5: half-way to white") << false << 0.9 << 0.5 << QRgb(0xFFBDADA1);
        QTest::newRow("pulse 1: white") << false << 0.0 << 1.0 << white;
    }

    void playingButtonBlinksThenPulses()
    {
        QFETCH(bool, flashing);
        QFETCH(double, flash);
        QFETCH(double, pulse);
        QFETCH(QRgb, expected);
        Board board(16);
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        board.fields().selectedIndex() = 15;
        board.play(board.sounds[5], 0);
        board.fields().isFlashing() = flashing;
        board.fields().changed();
        board.fields().flashController().setValue(flash);
        board.fields().pulseController().setValue(pulse);

        QVERIFY(matrix.cell(5)->isAnimated());
        const QImage image = render(matrix);
        COMPARE_COLOR(image.pixel(pointsOf(matrix, 5).face), expected, 14);
        // Only the playing clip animates.
        COMPARE_COLOR(image.pixel(pointsOf(matrix, 4).face), clipFaceTop, 14);
        COMPARE_COLOR(image.pixel(pointsOf(matrix, 6).face), clipFaceTop, 14);
    }

    void noAnimationWhenStoppedOrOnAnotherPage()
    {
        Board board(32);
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        board.play(board.sounds[20], 1); // cell 4 of page 2
        board.fields().pulseController().setValue(1.0);
        QVERIFY(!matrix.cell(4)->isAnimated()); // page 1 is shown
        COMPARE_COLOR(render(matrix).pixel(pointsOf(matrix, 4).face), clipFaceTop, 14);

        board.fields().currentPage() = 1;
        board.fields().changed();
        QVERIFY(matrix.cell(4)->isAnimated());
        COMPARE_COLOR(render(matrix).pixel(pointsOf(matrix, 4).face), white, 14);

        board.fields().isPlaying() = false;
        board.fields().changed();
        QVERIFY(!matrix.cell(4)->isAnimated());
        COMPARE_COLOR(render(matrix).pixel(pointsOf(matrix, 4).face), clipFaceTop, 14);
    }

    void selectedPlayingCellKeepsItsGoldBorder()
    {
        Board board(16);
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        board.fields().selectedIndex() = 3;
        board.play(board.sounds[3], 0);
        board.fields().isFlashing() = true;
        board.fields().changed();
        board.fields().flashController().setValue(1.0);
        const QImage image = render(matrix);
        COMPARE_COLOR(image.pixel(pointsOf(matrix, 3).border), gold, 10);
        COMPARE_COLOR(image.pixel(pointsOf(matrix, 3).face), white, 6);
    }

    // At the white end of the pulse the face is white; the white label keeps a dark outline,
    // so the name still reads (contrast of at least 4.5 : 1 against the face).
    void playingLabelReadsAtTheWhiteEnd()
    {
        Board board(4);
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        board.play(board.sounds[0], 0);
        board.fields().pulseController().setValue(1.0);
        ClipButton *cell = matrix.cell(0);
        const QImage image = render(*cell);
        const QRect face = cell->faceRect();
        const auto luminance = [](QRgb c) {
            const auto channel = [](int v) {
                const double s = v / 255.0;
                return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
        };
        COMPARE_COLOR(image.pixel(face.left() + 6, face.top() + 6), 0xFFFFFFFF, 6); // the face is white
        double darkest = 1.0;
        const QRect band = face.adjusted(8, face.height() / 3, -8, -face.height() / 3);
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                darkest = qMin(darkest, luminance(image.pixel(x, y)));
        const double contrast = (1.0 + 0.05) / (darkest + 0.05);
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
    }

    // The grid gets its share of a low window first: at 2x on a 1600 x 900 screen (800 x 450)
    // every cell still holds a two-line label, and the page bar's rows give up height
    // instead. On a roomy window the page bar keeps its full rows. (tst_clip_matrix_scale2:
    // at 2x too.)
    void gridGetsItsShareFirst_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("roomy");
        QTest::newRow("2x on 1600 x 900") << QSize(800, 450) << false;
        QTest::newRow("window minimum") << QSize(620, 470) << false;
        QTest::newRow("preferred") << QSize(960, 800) << true;
    }
    void gridGetsItsShareFirst()
    {
        QFETCH(QSize, size);
        QFETCH(bool, roomy);
        Board board(16);
        DesktopSoundboard screen(
            AudioService::instance(), testAudioControls(), board.sounds, board.waveforms);
        QVERIFY(showAt(screen, size));
        QCOMPARE(screen.size(), size);
        auto *matrix = screen.findChild<ClipMatrix *>();
        auto *pageBar = screen.findChild<PageBar *>();
        QVERIFY(matrix && pageBar);

        // Two lines of the smallest label type and the label's padding.
        QFont smallest = screen.font();
        smallest.setPixelSize(11);
        const int twoLines = 2 * QFontMetrics(smallest).height() + 12;
        for (int i = 0; i < ClipMatrix::cellCount; ++i)
            QVERIFY2(matrix->cell(i)->faceRect().height() >= twoLines,
                qPrintable(QStringLiteral("cell %1: %2").arg(i).arg(matrix->cell(i)->faceRect().height())));
        QCOMPARE(screen.findChild<NowPlayingPanel *>()->height(), 80);
        const int row = pageBar->replayButton()->height();
        QCOMPARE(pageBar->pageButton(6)->height(), row);
        if (roomy)
            QCOMPARE(row, PageBar::rowHeight);
        else
            QVERIFY(row >= PageBar::minimumRowHeight);
        // Nothing is pushed out of the window.
        auto *footer = screen.findChild<Footer *>();
        QCOMPARE(footer->geometry().bottom(), screen.rect().bottom());
        QVERIFY(matrix->cell(15)->geometry().bottom() < matrix->height());
    }

    void clickPlaysTheClipOnThePageShown()
    {
        Board board(32);
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        board.fields().currentPage() = 1;
        board.fields().lastTrigger() = DesktopSoundboardState::Trigger::Random;
        board.fields().changed();

        ClipButton *cell = matrix.cell(7);
        QTest::mouseClick(cell, Qt::LeftButton, {}, cell->faceRect().center());
        QCOMPARE(board.state->currentPath(), board.sounds[23].path);
        QCOMPARE(board.state->currentLabel(), board.sounds[23].label);
        QCOMPARE(board.state->playingPage(), 1);
        QVERIFY(!board.state->lastTrigger().has_value()); // a click clears the trigger kind
    }

    void emptyCellsTakeNoClicksAndKeepTheCursor()
    {
        Board board(2);
        ClipMatrix matrix(board.state.get());
        QVERIFY(showAt(matrix, {800, 480}));
        ClipButton *empty = matrix.cell(5);
        QTest::mouseMove(empty, empty->faceRect().center());
        QTest::mouseClick(empty, Qt::LeftButton, {}, empty->faceRect().center());
        QVERIFY(!board.state->currentPath().has_value());
        QCOMPARE(empty->cursor().shape(), Qt::ArrowCursor);

        ClipButton *button = matrix.cell(1);
        QTest::mouseMove(button, button->faceRect().center());
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(button, QPoint(1, 1)); // in the gap beside the face
        QCOMPARE(button->cursor().shape(), Qt::ArrowCursor);
    }

    void labelsWrapOnTwoLinesWithEllipsis()
    {
        QFont font;
        font.setPixelSize(14);
        QCOMPARE(
            ClipButton::labelLines(QStringLiteral("Boing"), font, 200), QStringList{QStringLiteral("Boing")});

        const QString long_
            = QStringLiteral("A very long label that goes on and on about a cat and a trombone");
        const QStringList lines = ClipButton::labelLines(long_, font, 120);
        QCOMPARE(lines.size(), 2);
        QVERIFY(long_.startsWith(lines[0]));
        QVERIFY2(lines[1].endsWith(QChar(0x2026)), qPrintable(lines[1]));
        QVERIFY(QFontMetrics(font).horizontalAdvance(lines[1]) <= 120);

        const QStringList two = ClipButton::labelLines(QStringLiteral("Two words"), font,
            QFontMetrics(font).horizontalAdvance(QStringLiteral("Two words")) - 5);
        QCOMPARE(two, (QStringList{QStringLiteral("Two"), QStringLiteral("words")}));
        QVERIFY(ClipButton::labelLines(QStringLiteral("x"), font, 0).isEmpty());
    }

    // The label grows with the cell, as a person sees it: its drawn height on a large tile is
    // well above that on the default one; on a small tile a longer label shrinks to fit whole
    // instead of being cut.
    void labelGrowsWithTheCellAndShrinksToFit_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QSize>("small");
        QTest::addColumn<QSize>("large");
        QTest::newRow("short label") << QStringLiteral("Boing") << QSize(230, 138) << QSize(480, 270);
        QTest::newRow("two words") << QStringLiteral("Trombone accident") << QSize(230, 138)
                                   << QSize(480, 270);
    }
    void labelGrowsWithTheCellAndShrinksToFit()
    {
        QFETCH(QString, label);
        QFETCH(QSize, small);
        QFETCH(QSize, large);
        SoundList sounds{{label, QStringLiteral("assets/x.wav")}};
        WaveformMap waveforms = makeWaveforms(sounds);
        DesktopSoundboardState state(AudioService::instance(), sounds, waveforms);
        const auto drawnHeight = [&state](QSize size) {
            ClipButton cell(&state, 0);
            cell.setClip(state.sounds().at(0), false);
            cell.resize(size);
            const QImage image = render(cell);
            int top = image.height();
            int bottom = -1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (QColor::fromRgb(image.pixel(x, y)).lightness() > 220) {
                        top = qMin(top, y);
                        bottom = qMax(bottom, y);
                    }
            return bottom - top + 1;
        };
        const int atSmall = drawnHeight(small);
        const int atLarge = drawnHeight(large);
        QVERIFY2(atLarge >= atSmall * 3 / 2,
            qPrintable(QStringLiteral("%1 px, then %2 px").arg(atSmall).arg(atLarge)));

        // Shrinks to fit: on a tile of 150 x 80 a label of three words is drawn whole.
        QFont font;
        font.setWeight(QFont::DemiBold);
        const QString three = QStringLiteral("Extraordinary trombone accident");
        const QSizeF face(140, 70);
        font.setPixelSize(ClipButton::labelPixelSize(three, font, face));
        const QStringList lines = ClipButton::labelLines(three, font, int(face.width()) - 16);
        QCOMPARE(lines.join(u' '), three);
        QVERIFY(font.pixelSize() < 15);
    }

    // The cell's menu opens below the cell by a right-click on its label and by the Menu key,
    // and above it where the screen has no room below: never over the label.
    void clipMenuOpensBelowTheCell_data()
    {
        QTest::addColumn<int>("cell");
        QTest::addColumn<bool>("menuKey");
        QTest::addColumn<bool>("below");
        QTest::newRow("right-click, top row") << 1 << false << true;
        QTest::newRow("Menu key, top row") << 2 << true << true;
        QTest::newRow("right-click, bottom row") << 13 << false << false;
        QTest::newRow("Menu key, bottom row") << 14 << true << false;
    }
    void clipMenuOpensBelowTheCell()
    {
        QFETCH(int, cell);
        QFETCH(bool, menuKey);
        QFETCH(bool, below);
        Board board(16);
        DesktopSoundboard screen(
            AudioService::instance(), testAudioControls(), board.sounds, board.waveforms);
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        screen.move(room.topLeft());
        QVERIFY(showAt(screen, room.size().boundedTo({1000, 760})));
        auto *matrix = screen.findChild<ClipMatrix *>();
        const ClipButton *button = matrix->cell(cell);
        const auto faceOnScreen = [button] {
            return QRect(button->mapToGlobal(button->faceRect().topLeft()), button->faceRect().size());
        };
        // The bottom row's cases: the window lowered until the cell ends 10 px above the
        // screen's foot, so no menu has room below it.
        if (!below)
            screen.move(screen.pos() + QPoint(0, room.bottom() - 10 - faceOnScreen().bottom()));
        QTRY_VERIFY(below || faceOnScreen().bottom() == room.bottom() - 10);
        const QRect face = faceOnScreen();
        if (menuKey) {
            screen.state()->handleKey(Qt::Key_Right, {}, true, false);
            while (screen.state()->selectedIndex() != cell)
                screen.state()->handleKey(Qt::Key_Right, {}, true, false);
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), screen.mapToGlobal(QPoint()));
            QApplication::sendEvent(&screen, &event);
        } else {
            const QPoint onLabel = screen.mapFromGlobal(face.center());
            QContextMenuEvent event(QContextMenuEvent::Mouse, onLabel, face.center());
            QApplication::sendEvent(&screen, &event);
        }
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        const QRect shown = menu->geometry();
        menu->close();
        QVERIFY2(!shown.intersects(face),
            qPrintable(QStringLiteral("menu %1 over the cell %2").arg(rectText(shown), rectText(face))));
        QCOMPARE(shown.top() > face.bottom(), below);
    }

    // Shift+click on a cell, and "Preview" in its menu, start the clip as a click would (the
    // same animations follow) but on the speakers only: the microphone for calls, a tap of the
    // application's mix, hears nothing of it; a plain click is heard there.
    void previewPlaysOnTheSpeakersOnly_data()
    {
        QTest::addColumn<int>("how"); // 0 click, 1 Shift+click, 2 the menu's "Preview"
        QTest::addColumn<bool>("inTheCall");
        QTest::newRow("click") << 0 << true;
        QTest::newRow("Shift+click") << 1 << false;
        QTest::newRow("Preview in the menu") << 2 << false;
    }
    void previewPlaysOnTheSpeakersOnly()
    {
        QFETCH(int, how);
        QFETCH(bool, inTheCall);
        AudioService &audio = AudioService::instance();
        QCoro::waitFor(audio.init());
        Board board(4);
        QCoro::waitFor(audio.loadFromBytes(board.sounds[1].path, AudioFixtures::toneWav(400ms)));
        DesktopSoundboard screen(audio, testAudioControls(), board.sounds, board.waveforms);
        QVERIFY(showAt(screen, {900, 700}));
        auto call = std::make_shared<MixTap>(48000);
        QVERIFY(testAudio().engine().mixer().addTap(call));
        ClipButton *cell = screen.findChild<ClipMatrix *>()->cell(1);
        if (how == 2) {
            QMenu *menu = screen.showClipMenu(board.sounds[1], cell->mapToGlobal(QPoint()));
            menu->findChild<QAction *>(QStringLiteral("previewClip"))->trigger();
            menu->close();
        } else {
            QTest::mouseClick(cell, Qt::LeftButton, how == 1 ? Qt::ShiftModifier : Qt::NoModifier,
                cell->faceRect().center());
        }
        QCOMPARE(screen.state()->currentPath(), std::optional<QString>(board.sounds[1].path));
        QTRY_VERIFY(screen.state()->isPlaying()); // and the flash, then the pulse
        QVERIFY(screen.state()->isFlashing());
        // What the call hears over the clip's length.
        float loudest = 0;
        std::vector<float> block(480 * 2);
        QElapsedTimer listening;
        listening.start();
        while (listening.elapsed() < 500) {
            const std::size_t got = call->read(block.data(), 480);
            for (std::size_t i = 0; i < got * 2; ++i)
                loudest = std::max(loudest, std::abs(block[i]));
            QTest::qWait(5);
        }
        testAudio().engine().mixer().removeTap(call.get());
        QCOMPARE(loudest > 0.01f, inTheCall);
        QTRY_VERIFY(!screen.state()->isPlaying());
    }

    void titleBarQuotesTheLabelAndKeepsItsHeight()
    {
        Board board(4);
        ClipTitleBar bar(board.state.get());
        QVERIFY(showAt(bar, {600, bar.sizeHint().height()}));
        QCOMPARE(bar.text(), QString());
        const int emptyHeight = bar.sizeHint().height();
        QVERIFY(emptyHeight >= QFontMetrics(bar.font()).height());

        board.fields().currentLabel() = QStringLiteral("Squirk");
        board.fields().changed();
        QCOMPARE(bar.text(), QStringLiteral("\"Squirk\""));
        QCOMPARE(bar.sizeHint().height(), emptyHeight);

        // White bold text shows at the left; the rest of the bar stays dark.
        const QImage image = render(bar);
        bool whiteAtLeft = false;
        for (int x = 0; x < 80; ++x)
            for (int y = 0; y < image.height(); ++y)
                whiteAtLeft = whiteAtLeft || near(image.pixel(x, y), white, 40);
        QVERIFY(whiteAtLeft);
        QVERIFY(qRed(image.pixel(500, image.height() / 2)) < 60);
    }
};

BLORP_GUI_TEST_MAIN(TestClipMatrix)
#include "tst_clip_matrix.moc"
