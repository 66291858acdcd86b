#include "ui/widgets/face_glow.h"

#include "ui/widgets/colors.h"

#include <QPainter>

namespace blorp {

void paintFaceGlow(
    QPainter &painter, const QRectF &face, double radius, int margin, QRgb color, int peakAlpha)
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (int ring = 1; ring <= margin; ++ring) {
        const int alpha = peakAlpha * (margin + 1 - ring) / (margin + 1);
        painter.setPen(QPen(Colors::withAlpha(color, alpha), 1.0));
        const double grow = ring - 0.5;
        painter.drawRoundedRect(face.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    painter.restore();
}

} // namespace blorp
