// The main window on small virtual screens (Qt's offscreen platform with two screens of
// our own): where it opens, its minimum size, the remembered geometry, F1 and Ctrl+Q.
// QT_SCALE_FACTOR comes from the environment (CTest runs firstWindowFits at 1 and at 2).

#include "test_audio_controls.h"
#include "test_env.h"
#include "ui/app/main_window.h"
#include "ui/app/soundboard_app.h"
#include "ui/app/soundboard_page.h"
#include "ui/app/soundboard_page_state.h"
#include "ui/app/window_placement.h"
#include "ui/board/clip_button.h"
#include "ui/board/clip_matrix.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/footer.h"
#include "ui/board/page_bar.h"
#include "ui/dialogs/help_dialog.h"
#include "ui/widgets/face_button.h"

#include <QLayout>
#include <QScreen>
#include <QSettings>

using namespace blorp;

namespace {

constexpr int loadTimeoutMs = 120000;

// Two small screens side by side, as on a laptop with a small monitor beside it.
const QRect smallScreen(0, 0, 1366, 768);
const QRect otherScreen(1366, 0, 1280, 720);

QString writeScreenConfig()
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/screens.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the screen configuration");
    file.write(QStringLiteral(R"({"screens": [
        {"name": "Small", "x": %1, "y": %2, "width": %3, "height": %4, "logicalDpi": 96},
        {"name": "Other", "x": %5, "y": %6, "width": %7, "height": %8, "logicalDpi": 96}]})")
                   .arg(smallScreen.x())
                   .arg(smallScreen.y())
                   .arg(smallScreen.width())
                   .arg(smallScreen.height())
                   .arg(otherScreen.x())
                   .arg(otherScreen.y())
                   .arg(otherScreen.width())
                   .arg(otherScreen.height())
                   .toUtf8());
    return path;
}

bool waitForBoard(SoundboardApp &app)
{
    return QTest::qWaitFor([&] { return app.page()->board() != nullptr; }, loadTimeoutMs);
}

QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

// The widgets' rectangles in the coordinates of `root`.
QRect rectIn(const QWidget *widget, const QWidget *root)
{
    return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().remove(QStringLiteral("window")); }

    void placementRules_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("expected");

        const QRect none;
        // Centred below an assumed title bar: 1366 x 768 leaves 1350 x 720 for the client.
        QTest::newRow("nothing saved: preferred size, shrunk to the height")
            << none << QRect(203, 40, 960, 720);
        QTest::newRow("saved inside the second screen")
            << QRect(1500, 100, 900, 560) << QRect(1500, 100, 900, 560);
        QTest::newRow("saved where no screen is any more")
            << QRect(3500, 100, 900, 700) << QRect(203, 40, 960, 720);
        QTest::newRow("saved across both screens") << QRect(1000, 100, 900, 600) << QRect(203, 40, 960, 720);
        QTest::newRow("saved smaller than the minimum")
            << QRect(100, 100, 300, 200) << QRect(203, 40, 960, 720);
        QTest::newRow("saved right under the top edge") << QRect(0, 30, 900, 600) << QRect(0, 30, 900, 600);
        QTest::newRow("saved running off the bottom")
            << QRect(100, 300, 900, 600) << QRect(203, 40, 960, 720);
    }
    void placementRules()
    {
        QFETCH(QRect, saved);
        QFETCH(QRect, expected);
        const QList<QRect> areas{smallScreen, otherScreen};
        const std::optional<QRect> remembered = saved.isValid() ? std::optional(saved) : std::nullopt;
        const QRect placed = WindowPlacement::first(remembered, MainWindow::preferredSize,
            MainWindow::boardMinimum, smallScreen, areas, WindowPlacement::assumedFrame);
        QCOMPARE(placed, expected);
    }

    void minimumGivesWayOnlyToTinyScreens_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("1366 x 768") << QRect(0, 0, 1366, 768) << MainWindow::boardMinimum;
        QTest::newRow("1920 x 1080 at 2") << QRect(0, 0, 960, 540) << MainWindow::boardMinimum;
        QTest::newRow("1366 x 768 at 2") << QRect(0, 0, 683, 384) << QSize(620, 336);
        QTest::newRow("640 x 360") << QRect(0, 0, 640, 360) << QSize(620, 312);
    }
    void minimumGivesWayOnlyToTinyScreens()
    {
        QFETCH(QRect, area);
        QFETCH(QSize, minimum);
        QCOMPARE(WindowPlacement::minimumOn(MainWindow::boardMinimum, area, WindowPlacement::assumedFrame),
            minimum);
        const QRect placed = WindowPlacement::centred(
            MainWindow::preferredSize, minimum, area, WindowPlacement::assumedFrame);
        QVERIFY(area.contains(placed.marginsAdded(WindowPlacement::assumedFrame)));
    }

    // The real window, at the scale factor CTest gives: inside the primary screen's
    // available area, frame included, and no smaller than the minimum where it has room.
    void firstWindowFits()
    {
        SoundboardApp app(testAudioControls());
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        QCoreApplication::processEvents();
        QScreen *primary = QGuiApplication::primaryScreen();
        const QRect area = primary->availableGeometry();
        qInfo() << "scale" << qgetenv("QT_SCALE_FACTOR") << "area" << area << "frame"
                << app.window()->frameGeometry();
        QVERIFY2(area.contains(app.window()->frameGeometry()),
            qPrintable(QStringLiteral("frame %1,%2 %3x%4 outside the available area %5x%6")
                           .arg(app.window()->frameGeometry().x())
                           .arg(app.window()->frameGeometry().y())
                           .arg(app.window()->frameGeometry().width())
                           .arg(app.window()->frameGeometry().height())
                           .arg(area.width())
                           .arg(area.height())));
        const QSize room = area.size();
        const QSize expectedMinimum = MainWindow::boardMinimum.boundedTo(room);
        QVERIFY(app.window()->minimumWidth() <= room.width());
        QVERIFY(app.window()->minimumHeight() <= room.height());
        if (room.height() > MainWindow::boardMinimum.height() + 60)
            QCOMPARE(app.window()->minimumSize(), MainWindow::boardMinimum);
        QVERIFY(app.window()->width() >= qMin(expectedMinimum.width(), room.width() - 16));
    }

    // At its minimum size the board's parts keep their heights, the footer's texts do not
    // run into each other, and every clip face has room for two lines of its label.
    void minimumSizeKeepsLabelsApart()
    {
        SoundboardApp app(testAudioControls());
        app.show();
        QVERIFY(waitForBoard(app));
        MainWindow *window = app.window();
        window->resize(window->minimumSize());
        QCOMPARE(window->size(), MainWindow::boardMinimum);
        QCoreApplication::processEvents();
        DesktopSoundboard *board = app.page()->board();
        board->layout()->activate();

        // The column's parts: none squeezed below what it asks for, none over another.
        QList<QWidget *> column;
        for (int i = 0; i < board->layout()->count(); ++i)
            if (QWidget *part = board->layout()->itemAt(i)->widget())
                column << part;
        for (int i = 0; i < column.size(); ++i) {
            QWidget *part = column[i];
            QVERIFY2(part->height() >= part->minimumSizeHint().height(), part->metaObject()->className());
            if (i > 0)
                QVERIFY(!rectIn(column[i - 1], board).intersects(rectIn(part, board)));
        }

        auto *footer = board->findChild<Footer *>();
        QVERIFY(footer);
        QList<QWidget *> footerParts;
        for (QWidget *child : footer->findChildren<QWidget *>())
            if (child->isVisible())
                footerParts << child;
        QVERIFY(footerParts.size() >= 6);
        for (QWidget *part : footerParts)
            QVERIFY2(part->width() >= part->minimumSizeHint().width(), qPrintable(part->objectName()));
        for (int i = 0; i < footerParts.size(); ++i)
            for (int j = i + 1; j < footerParts.size(); ++j)
                QVERIFY2(!rectIn(footerParts[i], footer).intersects(rectIn(footerParts[j], footer)),
                    qPrintable(
                        footerParts[i]->objectName() + QLatin1Char('/') + footerParts[j]->objectName()));

        // The smallest label font is 11 px; a face keeps 6 px above and below its text.
        QFont labelFont = board->font();
        labelFont.setPixelSize(11);
        labelFont.setWeight(QFont::DemiBold);
        const int twoLines = 2 * QFontMetrics(labelFont).height() + 12;
        auto *matrix = board->findChild<ClipMatrix *>();
        for (int i = 0; i < ClipMatrix::cellCount; ++i)
            QVERIFY2(matrix->cell(i)->faceRect().height() >= twoLines, qPrintable(QString::number(i)));

        // "Page 7" fits its face at the page buttons' 15 px.
        QFont pageFont = board->font();
        pageFont.setPixelSize(15);
        pageFont.setBold(true);
        auto *bar = board->findChild<PageBar *>();
        QVERIFY(QFontMetrics(pageFont).horizontalAdvance(QStringLiteral("Page 7"))
            <= bar->pageButton(6)->faceRect().width());
    }

    void geometryIsRememberedAndRestored()
    {
        const QRect chosen(1500, 120, 1000, 560);
        {
            SoundboardApp app(testAudioControls());
            app.show();
            QVERIFY(QTest::qWaitForWindowExposed(app.window()));
            app.window()->setGeometry(chosen);
            QCoreApplication::processEvents();
            QCOMPARE(app.window()->geometry(), chosen);
            app.window()->close();
        }
        QCOMPARE(QSettings().value(QStringLiteral("window/geometry")).toRect(), chosen);
        {
            SoundboardApp app(testAudioControls());
            app.show();
            QVERIFY(QTest::qWaitForWindowExposed(app.window()));
            QCoreApplication::processEvents();
            QCOMPARE(app.window()->geometry(), chosen);
            QCOMPARE(app.window()->screen(), screenNamed(QStringLiteral("Other")));
        }
    }

    void geometryOffEveryScreenIsNotRestored()
    {
        QSettings().setValue(QStringLiteral("window/geometry"), QRect(5000, 3000, 900, 700));
        SoundboardApp app(testAudioControls());
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        QCoreApplication::processEvents();
        QCOMPARE(app.window()->screen(), QGuiApplication::primaryScreen());
        QVERIFY(
            QGuiApplication::primaryScreen()->availableGeometry().contains(app.window()->frameGeometry()));
    }

    void maximisedIsRemembered()
    {
        {
            SoundboardApp app(testAudioControls());
            app.show();
            QVERIFY(QTest::qWaitForWindowExposed(app.window()));
            const QRect normal = app.window()->geometry();
            app.window()->showMaximized();
            QVERIFY(QTest::qWaitFor([&] { return app.window()->isMaximized(); }));
            app.window()->close();
            QCOMPARE(QSettings().value(QStringLiteral("window/geometry")).toRect(), normal);
            QVERIFY(QSettings().value(QStringLiteral("window/maximized")).toBool());
        }
        SoundboardApp app(testAudioControls());
        app.show();
        QVERIFY(QTest::qWaitFor([&] { return app.window()->isMaximized(); }));
    }

    // F1 opens the guide over the board; Ctrl+Q closes the window and remembers it. Neither
    // reaches the board's key table: page, selection and playback stay as they were.
    void helpAndQuitKeys()
    {
        SoundboardApp app(testAudioControls());
        app.show();
        QVERIFY(waitForBoard(app));
        MainWindow *window = app.window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        DesktopSoundboard *board = app.page()->board();
        DesktopSoundboardState *state = board->state();
        QTRY_VERIFY(board->hasFocus());

        QTest::keyClick(board, Qt::Key_F1);
        HelpDialog *help = window->findChild<HelpDialog *>();
        QVERIFY(help);
        QVERIFY(help->isVisible());
        QCOMPARE(state->currentPage(), 0);
        QCOMPARE(state->selectedIndex(), 0);
        QVERIFY(!state->currentPath());
        help->close();
        QTRY_VERIFY(!window->findChild<HelpDialog *>());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));

        window->setGeometry(QRect(40, 60, 900, 640));
        QCoreApplication::processEvents();
        QTest::keyClick(board, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!window->isVisible());
        QCOMPARE(QSettings().value(QStringLiteral("window/geometry")).toRect(), QRect(40, 60, 900, 640));
        QCOMPARE(state->currentPage(), 0);
        QVERIFY(!state->currentPath());
        QVERIFY(!state->lastTrigger());
    }
};

int main(int argc, char **argv)
{
    TestEnv::prepare();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + writeScreenConfig().toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Blorptastic"));
    QCoreApplication::setApplicationName(QStringLiteral("Blorptastic"));
    TestMainWindow tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_main_window.moc"
