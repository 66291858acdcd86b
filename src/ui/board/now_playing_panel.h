#pragma once

#include "ui/board/waveform_painter.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <chrono>

class QPainterPath;

namespace blorp {

class DesktopSoundboardState;
class StopButton;

// The strip under the page bar: the waveform of the clip last started, a red playhead
// sweeping over it while the clip plays, the elapsed / total time badge, and the Stop control.
// The bars are cached in a pixmap; a playhead frame repaints only the playhead's stripe.
class NowPlayingPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int panelHeight = 80;
    static constexpr int frameWidth = 2;
    static constexpr double playheadWidth = 3.0;

    explicit NowPlayingPanel(DesktopSoundboardState *state, QWidget *parent = nullptr);

    // "MM:SS": whole minutes and seconds, each modulo 60 (hours are dropped).
    static QString _formatDuration(std::chrono::microseconds duration);

    // How many times any panel has drawn its bars (for the benchmark).
    static int barPaintCount();

    // The inside of the frame, where the waveform area lies.
    QRect waveformArea() const;
    // The playhead's bar (without its glow) as it would be drawn now; empty when hidden.
    QRectF playheadRect() const;
    // The time badge's box as it would be drawn now; empty when there is no waveform.
    QRect badgeRect() const;
    StopButton *stopButton() const { return _stop; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Shown
    {
        bool hasWaveform = false;
        QList<double> samples;
        bool playheadVisible = false;
        std::chrono::microseconds duration{0};
        std::chrono::microseconds position{0};
    };

    Shown _snapshot() const;
    bool _playheadVisible() const;
    QRect _playheadDirtyRect() const;
    QString _badgeText() const;
    void _onStateChanged();
    void _onPlayheadMoved();
    bool _paintBarsCache(const QSize &size);
    QPainterPath _insidePath() const;
    void _ensureBackdrop();

    static constexpr int stopMargin = 5;

    QPointer<DesktopSoundboardState> _state;
    StopButton *_stop = nullptr;
    Shown _shown;
    QRect _lastPlayheadDirty;
    QRect _lastBadge;
    WaveformPainter _barsPainter;
    QPixmap _bars;
    QSize _barsSize;
    qreal _barsRatio = 0;

    struct Backdrop
    {
        QSize size;
        qreal ratio = 0;
        bool hasWaveform = false;
        bool noSamples = false;
        bool operator==(const Backdrop &) const = default;
    };
    QPixmap _backdrop;
    Backdrop _backdropKey;
};

} // namespace blorp
