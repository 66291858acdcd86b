#include "ui/widgets/clickable_label.h"

#include "ui/widgets/focus_ring.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace blorp {

ClickableLabel::ClickableLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
}

bool ClickableLabel::event(QEvent *event)
{
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::Paint && hasFocus())
        paintFocusRing(this, rect());
    else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update();
    return handled;
}

void ClickableLabel::keyPressEvent(QKeyEvent *event)
{
    if (!event->isAutoRepeat() && isActivationKey(event->key())) {
        emit clicked();
        event->accept();
        return;
    }
    event->ignore();
}

void ClickableLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _pressed = true;
    event->accept();
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_pressed) {
        event->ignore();
        return;
    }
    _pressed = false;
    event->accept();
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace blorp
