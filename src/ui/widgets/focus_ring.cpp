#include "ui/widgets/focus_ring.h"

#include "ui/widgets/colors.h"

#include <QPainter>
#include <QWidget>

namespace blorp {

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

} // namespace blorp
