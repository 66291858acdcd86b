#pragma once

#include <QMargins>
#include <QSize>
#include <QWidget>

namespace blorp {

// The application's one window around the root page: it opens at a size that fits the
// screen, does not shrink below the size where the board's labels still fit, remembers its
// size and position between runs, and quits on Ctrl+Q (Cmd+Q on a Mac).
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    // The size the board is drawn for when the screen has room.
    static constexpr QSize preferredSize{960, 800};
    // Below this the clip labels, the page buttons and the footer would overlap.
    static constexpr QSize boardMinimum{620, 470};

    explicit MainWindow(QWidget *parent = nullptr);

    // Sets the first geometry (the remembered one where it still fits a screen) and shows
    // the window.
    void showPlaced();
    // Writes the size, position and maximised state to the preferences store.
    void saveGeometryToSettings() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QMargins _frame() const;
    void _keepOnScreen();

    bool _shownOnce = false;
};

} // namespace blorp
