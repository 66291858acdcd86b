#pragma once

#include <QColor>
#include <QRgb>

#include <algorithm>
#include <cmath>

namespace blorp {

// The board's palette and the one colour blend that every animated face uses.
namespace Colors {

inline constexpr QRgb screenBackground = 0xFF2C2C2C;
inline constexpr QRgb gold = 0xFFFFD966;
inline constexpr QRgb panelBackground = 0xFF1C1C1C;
inline constexpr QRgb barBackground = 0xFF1E1E1E;
inline constexpr QRgb playheadRed = 0xFFFF3B30;
inline constexpr QRgb errorRed = 0xFFFF5252;

inline constexpr QRgb emptyCell = 0xFF3A3A3A;
inline constexpr QRgb clipTop = 0xFF7A5A42;
inline constexpr QRgb clipBottom = 0xFF5D4230;
// The outline that keeps a white label readable on a face pulsing to white.
inline constexpr QRgb labelHalo = 0xE6281C12;

inline constexpr QRgb pageTop = 0xFF4D6A8A;
inline constexpr QRgb pageBottom = 0xFF3D5A7A;
inline constexpr QRgb pageActiveTop = 0xFF8FB8E8;
inline constexpr QRgb pageActiveBottom = 0xFF6A9DD6;
inline constexpr QRgb pageMissingTop = 0xFF3A4F66;
inline constexpr QRgb pageMissingBottom = 0xFF2A3F56;
inline constexpr QRgb activeGlow = 0xFF6AB4FF;

inline constexpr QRgb replayTop = 0xFF7FC5FF;
inline constexpr QRgb replayBottom = 0xFF5AAFED;
inline constexpr QRgb randomTop = 0xFFFF7BAB;
inline constexpr QRgb randomBottom = 0xFFFF5592;

inline constexpr QRgb serverOn = 0xFF4CAF50;
inline constexpr QRgb serverOff = 0xFF424242;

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
