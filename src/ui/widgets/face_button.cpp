#include "ui/widgets/face_button.h"

#include "ui/widgets/focus_ring.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace blorp {

FaceButton::FaceButton(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
}

void FaceButton::setClickable(bool clickable)
{
    if (_clickable == clickable)
        return;
    _clickable = clickable;
    _pressed = false;
    _updateCursor(mapFromGlobal(QCursor::pos()));
}

void FaceButton::notifyAccessibleState(QAccessible::State changed)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

bool FaceButton::isInFocusedScreen() const
{
    // The focus widget of the window, whether or not the window is the active one.
    const QWidget *focus = window()->focusWidget();
    return focus && focus->isAncestorOf(this);
}

void FaceButton::notifyAccessibleFocus()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void FaceButton::click()
{
    if (_clickable)
        emit clicked();
}

void FaceButton::_updateCursor(const QPoint &pos)
{
    // A face that fills the widget keeps the hand cursor; a face inside a glow margin
    // shows it only over the face itself.
    const QRect face = faceRect();
    if (_clickable && (face == rect() || face.contains(pos)))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

bool FaceButton::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Paint:
        // Over whatever the button painted itself.
        if (hasFocus())
            paintFocusRing(this, faceRect());
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        update();
        break;
    default:
        break;
    }
    return handled;
}

void FaceButton::keyPressEvent(QKeyEvent *event)
{
    if (!event->isAutoRepeat() && isActivationKey(event->key())) {
        click();
        event->accept();
        return;
    }
    event->ignore();
}

void FaceButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && _clickable && faceRect().contains(event->position().toPoint())) {
        _pressed = true;
        event->accept();
        return;
    }
    event->ignore();
}

void FaceButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_pressed) {
        event->ignore();
        return;
    }
    _pressed = false;
    event->accept();
    if (_clickable && faceRect().contains(event->position().toPoint()))
        emit clicked();
}

void FaceButton::mouseMoveEvent(QMouseEvent *event)
{
    _updateCursor(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void FaceButton::leaveEvent(QEvent *event)
{
    _updateCursor(QPoint(-1, -1));
    QWidget::leaveEvent(event);
}

void FaceButton::resizeEvent(QResizeEvent *event)
{
    _updateCursor(mapFromGlobal(QCursor::pos()));
    QWidget::resizeEvent(event);
}

} // namespace blorp
