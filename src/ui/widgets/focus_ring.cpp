#include "ui/widgets/focus_ring.h"

#include "ui/widgets/colors.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace blorp {

namespace {

// Paints the ring over what the control painted: the control's own paint runs first, from
// inside the filter.
class GoldFocusRing : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || _painting)
            return false;
        switch (event->type()) {
        case QEvent::Paint: {
            _painting = true;
            watched->event(event);
            _painting = false;
            if (widget->hasFocus())
                paintFocusRing(widget, widget->rect());
            return true;
        }
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            widget->update();
            return false;
        default:
            return false;
        }
    }

private:
    bool _painting = false;
};

} // namespace

bool isActivationKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

void paintFocusRing(QWidget *widget, const QRect &area)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(Colors::gold), 2.0));
    painter.drawRoundedRect(QRectF(area).adjusted(1, 1, -1, -1), 4, 4);
}

void showGoldFocusRing(QWidget *widget)
{
    widget->installEventFilter(new GoldFocusRing(widget));
}

} // namespace blorp
