#pragma once

#include <QRectF>
#include <QRgb>

class QPainter;

namespace blorp {

// A glow around a rounded face: rings of `color`, fading from `peakAlpha` next to the face
// to nothing at `margin` pixels out.
void paintFaceGlow(
    QPainter &painter, const QRectF &face, double radius, int margin, QRgb color, int peakAlpha);

} // namespace blorp
