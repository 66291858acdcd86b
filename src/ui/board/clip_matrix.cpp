#include "ui/board/clip_matrix.h"

#include "ui/board/animation_controller.h"
#include "ui/board/clip_button.h"
#include "ui/board/desktop_soundboard_state.h"

#include <QGridLayout>

namespace blorp {

ClipMatrix::ClipMatrix(DesktopSoundboardState *state, QWidget *parent)
    : QWidget(parent)
    , _state(state)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *grid = new QGridLayout(this);
    // The gaps between faces come from the cells' glow margins, so they are all equal.
    grid->setContentsMargins(4, 0, 4, 0);
    grid->setSpacing(0);
    for (int i = 0; i < cellCount; ++i) {
        auto *cell = new ClipButton(state, i, this);
        cell->setObjectName(QStringLiteral("clipCell%1").arg(i));
        grid->addWidget(cell, i / columns, i % columns);
        _cells << cell;
    }
    for (int i = 0; i < columns; ++i) {
        grid->setRowStretch(i, 1);
        grid->setColumnStretch(i, 1);
    }
    connect(state, &DesktopSoundboardState::changed, this, &ClipMatrix::_rebuild);
    connect(state->flashController(), &AnimationController::valueChanged, this, &ClipMatrix::_animate);
    connect(state->pulseController(), &AnimationController::valueChanged, this, &ClipMatrix::_animate);
    _rebuild();
}

void ClipMatrix::_rebuild()
{
    if (!_state)
        return;
    const QList<SoundList> pages = _state->_soundPages();
    const SoundList page = pages.value(_state->currentPage());
    ClipButton *previous = _animated;
    _animated = nullptr;
    for (int i = 0; i < cellCount; ++i) {
        ClipButton *cell = _cells[i];
        if (i < page.size())
            cell->setClip(page[i], i == _state->selectedIndex());
        else
            cell->setClip(std::nullopt, false);
        if (cell->isAnimated())
            _animated = cell;
    }
    // Playing and flashing are not part of setClip(): repaint the faces they touch.
    if (previous && previous != _animated)
        previous->update();
    if (_animated)
        _animated->update();
}

void ClipMatrix::_animate()
{
    if (_animated)
        _animated->update();
}

} // namespace blorp
