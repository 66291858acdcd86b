#pragma once

#include "ui/board/desktop_soundboard_state.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace blorp {

class ClipButton;

// The 4 × 4 grid of the page shown. Cells stretch with the window; cell i shows the
// page's clip i or an empty tile. Only the playing clip's button follows the animations.
class ClipMatrix : public QWidget
{
    Q_OBJECT

public:
    static constexpr int columns = DesktopSoundboardState::gridColumns;
    static constexpr int cellCount = DesktopSoundboardState::gridColumns * DesktopSoundboardState::gridRows;
    // A cell this high shows a two-line label with room around it; the board gives the
    // grid this much before its other rows take more than their least.
    static constexpr int comfortableCellHeight = 64;
    static constexpr int comfortableHeight = comfortableCellHeight * DesktopSoundboardState::gridRows;

    explicit ClipMatrix(DesktopSoundboardState *state, QWidget *parent = nullptr);

    ClipButton *cell(int index) const { return _cells.value(index); }

private:
    void _rebuild();
    void _animate();

    QPointer<DesktopSoundboardState> _state;
    QList<ClipButton *> _cells;
    ClipButton *_animated = nullptr;
};

} // namespace blorp
