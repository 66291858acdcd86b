#pragma once

#include "core/palette.h"

#include <QColor>
#include <QRgb>

#include <algorithm>
#include <cmath>

namespace blorp {

// The one colour blend that every animated face uses, beside the palette (core/palette.h).
namespace Colors {

// Linear interpolation per channel (alpha, red, green, blue) from `color` (t = 0) to
// opaque white (t = 1); t outside 0..1 is clamped.
inline QRgb towardsWhite(QRgb color, double t)
{
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    const auto mix = [t](int c) { return int(std::lround(c + (255 - c) * t)); };
    return qRgba(mix(qRed(color)), mix(qGreen(color)), mix(qBlue(color)), mix(qAlpha(color)));
}

inline QColor withAlpha(QRgb color, int alpha)
{
    QColor c = QColor::fromRgba(color);
    c.setAlpha(alpha);
    return c;
}

// The two gradient colours of a face that marks the clip playing: white blinks while the
// start-of-clip flash runs, then a pulse towards white.
struct Face
{
    QRgb top;
    QRgb bottom;
};

// How far towards white the playing face is: white while the flash value is above 0.5,
// normal below it; after the flash, the pulse value.
inline double playingWhiteness(bool flashing, double flashValue, double pulseValue)
{
    if (flashing)
        return flashValue > 0.5 ? 1.0 : 0.0;
    return pulseValue;
}

inline Face playingFace(Face normal, bool flashing, double flashValue, double pulseValue)
{
    const double t = playingWhiteness(flashing, flashValue, pulseValue);
    return {towardsWhite(normal.top, t), towardsWhite(normal.bottom, t)};
}

} // namespace Colors

} // namespace blorp
