#include "ui/board/stop_button.h"

#include "ui/board/desktop_soundboard_state.h"

#include <QPainter>

namespace blorp {

StopButton::StopButton(DesktopSoundboardState *state, QWidget *parent)
    : FaceButton(parent)
    , _state(state)
{
    setObjectName(QStringLiteral("stopButton"));
    setAccessibleName(QStringLiteral("Stop"));
    setToolTip(QStringLiteral("Stop (Esc)"));
    setFixedSize(side, side);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &FaceButton::clicked, this, [this] {
        if (_state)
            _state->stop();
    });
    connect(state, &DesktopSoundboardState::changed, this, &StopButton::_follow);
    _follow();
}

void StopButton::_follow()
{
    const bool playing = _state && _state->isPlaying();
    if (playing == isClickable())
        return;
    setClickable(playing);
    update();
}

void StopButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(isClickable() ? 1.0 : 0.35);
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1.0));
    painter.setBrush(QColor(0, 0, 0, 190));
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const double square = side * 0.34;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF((side - square) / 2, (side - square) / 2, square, square), 2, 2);
}

} // namespace blorp
