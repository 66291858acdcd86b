#pragma once

#include "ui/widgets/face_button.h"

#include <QPointer>

namespace blorp {

class DesktopSoundboardState;

// Stops the clip playing, as Escape does: a round button with the usual square, on the
// now-playing panel. Dimmed and not clickable while nothing plays.
class StopButton : public FaceButton
{
    Q_OBJECT

public:
    static constexpr int side = 26;

    explicit StopButton(DesktopSoundboardState *state, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _follow();

    QPointer<DesktopSoundboardState> _state;
};

} // namespace blorp
