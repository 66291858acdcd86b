#pragma once

#include <QList>
#include <QRgb>
#include <QSizeF>

class QPainter;

namespace blorp {

// Draws a clip's peak values as a row of bars mirrored about the horizontal centre line.
// Immutable; holds the very sample list of the WaveformData (implicitly shared, never
// copied), so that shouldRepaint() can tell a different waveform by identity alone.
class WaveformPainter
{
public:
    WaveformPainter() = default;
    WaveformPainter(QList<double> samples, QRgb barColor);

    const QList<double> &samples() const { return _samples; }
    QRgb barColor() const { return _barColor; }

    // Fills one bar per sample into (0, 0)–size: 80 % of its slot wide, up to 90 % of the
    // height for a full-scale (or not-a-number) sample. Nothing for an empty list or size.
    void paint(QPainter &painter, QSizeF size) const;

    // True when `old` shows another sample list (by identity, not contents) or colour.
    bool shouldRepaint(const WaveformPainter &old) const;

private:
    QList<double> _samples;
    QRgb _barColor = 0;
};

} // namespace blorp
