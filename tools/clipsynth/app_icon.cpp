/*
 * Renders an SVG drawing into a square antialiased image on a transparent background.
 */
#include "app_icon.h"

#include <QPainter>
#include <QSvgRenderer>

QImage drawAppIcon(const QString &svgPath, int size)
{
    QSvgRenderer renderer(svgPath);
    // An unreadable drawing or a size of zero or below yields a null image.
    if (!renderer.isValid() || size <= 0)
        return {};
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    // Drawn premultiplied, returned as plain ARGB32.
    return icon.convertToFormat(QImage::Format_ARGB32);
}
