#include "app_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor seed = QColor::fromRgba(0xFF5B7FA6);

QPainterPath tile(const QRectF &r)
{
    QPainterPath path;
    path.addRoundedRect(r, 54, 54);
    return path;
}

} // namespace

QImage drawAppIcon()
{
    QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face(16, 12, 224, 224);

    // A soft shadow from a few widening, faint copies of the tile.
    for (int i = 6; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawPath(tile(face.adjusted(-i * 0.8, i * 0.9, i * 0.8, i * 1.4)));
    }

    QLinearGradient fill(face.topLeft(), face.bottomRight());
    fill.setColorAt(0, seed.lighter(135));
    fill.setColorAt(0.55, seed);
    fill.setColorAt(1, seed.darker(135));
    p.setBrush(fill);
    p.drawPath(tile(face));

    // Gloss on the upper half.
    p.save();
    p.setClipPath(tile(face));
    QLinearGradient gloss(0, face.top(), 0, face.center().y());
    gloss.setColorAt(0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    p.drawEllipse(QRectF(face.left() - 60, face.top() - 150, face.width() + 120, 250));
    p.restore();

    const QColor ink(255, 255, 255);
    const QColor inkShadow(20, 35, 60, 60);
    const QPointF origin(134, 124);

    auto drawSpeakerAndWaves = [&](const QColor &colour, QPointF offset) {
        p.save();
        p.translate(offset);
        QPainterPath speaker;
        speaker.addRoundedRect(QRectF(58, 100, 34, 48), 7, 7);
        QPainterPath cone;
        cone.moveTo(86, 102);
        cone.lineTo(origin.x() - 4, 66);
        cone.quadTo(origin.x() + 6, 62, origin.x() + 6, 74);
        cone.lineTo(origin.x() + 6, 174);
        cone.quadTo(origin.x() + 6, 186, origin.x() - 4, 182);
        cone.lineTo(86, 146);
        cone.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(speaker.united(cone));

        const int alphas[] = {255, 215, 170};
        for (int i = 0; i < 3; ++i) {
            QColor c = colour;
            c.setAlpha(colour.alpha() * alphas[i] / 255);
            p.setPen(QPen(c, 13, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            const double r = 28 + 24 * i;
            p.drawArc(QRectF(origin.x() + 2 - r, origin.y() - r, 2 * r, 2 * r), -42 * 16, 84 * 16);
        }
        p.restore();
    };
    drawSpeakerAndWaves(inkShadow, QPointF(0, 4));
    drawSpeakerAndWaves(ink, QPointF(0, 0));

    p.end();
    return icon.convertToFormat(QImage::Format_ARGB32);
}
