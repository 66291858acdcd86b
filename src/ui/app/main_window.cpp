#include "ui/app/main_window.h"

#include "core/preferences.h"
#include "ui/app/accessibility.h"
#include "ui/app/window_placement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

namespace blorp {

namespace {

const QString geometryKey = QStringLiteral("window/geometry");
const QString maximizedKey = QStringLiteral("window/maximized");

QList<QRect> availableAreas()
{
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent)
{
    // Before any of the board's widgets is asked about by a screen reader.
    Accessibility::install();
    // Qt::CTRL is Command on a Mac. Not a board key: the shortcut takes it before the board.
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    // Closing by the session or by QCoreApplication::quit() does not pass closeEvent().
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (_shownOnce)
            saveGeometryToSettings();
    });
}

QMargins MainWindow::_frame() const
{
    // The real frame is known once the window manager has framed the window.
    if (isVisible() && frameGeometry() != geometry()) {
        const QRect outer = frameGeometry();
        const QRect inner = geometry();
        return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
    }
    return WindowPlacement::assumedFrame;
}

void MainWindow::showPlaced()
{
    std::optional<QRect> saved;
    bool maximized = false;
    if (const std::unique_ptr<QSettings> settings = Preferences::open()) {
        if (const QRect rect = settings->value(geometryKey).toRect(); rect.isValid())
            saved = rect;
        maximized = settings->value(maximizedKey, false).toBool();
    }

    const QScreen *home = saved ? QGuiApplication::screenAt(saved->center()) : nullptr;
    if (!home)
        home = QGuiApplication::primaryScreen();
    const QRect homeArea = home ? home->availableGeometry() : QRect(QPoint(0, 0), preferredSize);
    const QMargins frame = WindowPlacement::assumedFrame;

    setMinimumSize(WindowPlacement::minimumOn(boardMinimum, homeArea, frame));
    setGeometry(
        WindowPlacement::first(saved, preferredSize, minimumSize(), homeArea, availableAreas(), frame));
    if (maximized)
        showMaximized();
    else
        show();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_shownOnce)
        return;
    _shownOnce = true;
    // The window manager may frame the window differently from what was assumed.
    QTimer::singleShot(0, this, &MainWindow::_keepOnScreen);
}

void MainWindow::_keepOnScreen()
{
    if (isMaximized() || isFullScreen())
        return;
    const QScreen *current = screen();
    if (!current)
        return;
    const QRect area = current->availableGeometry();
    if (area.contains(frameGeometry()))
        return;
    const QMargins frame = _frame();
    setMinimumSize(WindowPlacement::minimumOn(boardMinimum, area, frame));
    setGeometry(WindowPlacement::keptInside(geometry(), minimumSize(), area, frame));
}

void MainWindow::saveGeometryToSettings() const
{
    const std::unique_ptr<QSettings> settings = Preferences::open();
    if (!settings)
        return;
    const bool maximized = isMaximized();
    Preferences::set(*settings, geometryKey, maximized ? normalGeometry() : geometry());
    Preferences::set(*settings, maximizedKey, maximized);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveGeometryToSettings();
    QWidget::closeEvent(event);
}

} // namespace blorp
