#include "ui/board/waveform_painter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace blorp {

WaveformPainter::WaveformPainter(QList<double> samples, QRgb barColor)
    : _samples(std::move(samples))
    , _barColor(barColor)
{ }

void WaveformPainter::paint(QPainter &painter, QSizeF size) const
{
    const double width = size.width();
    const double height = size.height();
    if (_samples.isEmpty() || !(width > 0) || !(height > 0))
        return;

    const double slot = width / double(_samples.size());
    const double centre = height / 2;
    const double maxHalf = 0.9 * centre;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const QBrush brush{QColor::fromRgba(_barColor)};
    for (qsizetype i = 0; i < _samples.size(); ++i) {
        const double sample = _samples[i];
        const double v = std::isnan(sample) ? 1.0 : std::clamp(sample, 0.0, 1.0);
        const double half = v * maxHalf;
        if (half <= 0)
            continue; // a zero-height bar shows nothing
        painter.fillRect(QRectF(double(i) * slot, centre - half, 0.8 * slot, 2 * half), brush);
    }
    painter.restore();
}

bool WaveformPainter::shouldRepaint(const WaveformPainter &old) const
{
    return !_samples.isSharedWith(old._samples) || _barColor != old._barColor;
}

} // namespace blorp
