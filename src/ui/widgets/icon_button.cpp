#include "ui/widgets/icon_button.h"

#include "ui/widgets/ui_resources.h"

#include <QPainter>
#include <QPainterPath>

namespace blorp {

IconButton::IconButton(const QString &iconName, int size, QWidget *parent)
    : FaceButton(parent)
    , _iconName(iconName)
    , _size(size)
{
    setFixedSize(size, size);
}

IconButton::IconButton(const QPixmap &picture, int size, double cornerRadius, QWidget *parent)
    : FaceButton(parent)
    , _picture(picture)
    , _size(size)
    , _cornerRadius(cornerRadius)
{
    setFixedSize(size, size);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!_iconName.isEmpty()) {
        painter.drawPixmap(0, 0, UiResources::icon(_iconName, _size, devicePixelRatioF()));
        return;
    }
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), _cornerRadius, _cornerRadius);
    painter.setClipPath(clip);
    if (_picture.isNull())
        painter.fillRect(rect(), QColor(0x55, 0x55, 0x55));
    else
        painter.drawPixmap(rect(), _picture);
}

} // namespace blorp
