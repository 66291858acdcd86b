#include "ui/now_playing_panel.h"

#include "ui/animation_controller.h"
#include "ui/colors.h"
#include "ui/desktop_soundboard_state.h"
#include "ui/ui_resources.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

using namespace std::chrono;

namespace {

int barPaints = 0;

constexpr int glowSpread = 8; // px of red glow on each side of the playhead
constexpr int badgeMargin = 5; // badge distance from the area's bottom-right corner
constexpr double cornerRadius = 6.0;

QFont badgeFont()
{
    return UiResources::monospaceFont(11, true);
}

} // namespace

NowPlayingPanel::NowPlayingPanel(DesktopSoundboardState *state, QWidget *parent)
    : QWidget(parent)
    , _state(state)
{
    setFixedHeight(panelHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(state, &DesktopSoundboardState::changed, this, &NowPlayingPanel::_onStateChanged);
    connect(state->_playheadController, &AnimationController::valueChanged, this,
        &NowPlayingPanel::_onPlayheadMoved);
    _shown = _snapshot();
}

QString NowPlayingPanel::_formatDuration(microseconds duration)
{
    const auto minutes = duration_cast<std::chrono::minutes>(duration).count() % 60;
    const auto seconds = duration_cast<std::chrono::seconds>(duration).count() % 60;
    const auto pad = [](long long n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    return pad(minutes) + QLatin1Char(':') + pad(seconds);
}

int NowPlayingPanel::barPaintCount()
{
    return barPaints;
}

QRect NowPlayingPanel::waveformArea() const
{
    return rect().adjusted(frameWidth, frameWidth, -frameWidth, -frameWidth);
}

bool NowPlayingPanel::_playheadVisible() const
{
    return _state && _state->_currentWaveform && _state->_isPlaying
        && duration_cast<milliseconds>(_state->_duration).count() > 0;
}

QRectF NowPlayingPanel::playheadRect() const
{
    if (!_playheadVisible())
        return {};
    const QRect area = waveformArea();
    const double x = area.left() + _state->_playheadController->value() * area.width();
    return {x, double(area.top()), playheadWidth, double(area.height())};
}

QRect NowPlayingPanel::_playheadDirtyRect() const
{
    const QRectF bar = playheadRect();
    if (bar.isEmpty())
        return {};
    return bar.adjusted(-glowSpread - 1, 0, glowSpread + 1, 0).toAlignedRect() & waveformArea();
}

QString NowPlayingPanel::_badgeText() const
{
    return _formatDuration(_state->_position) + QStringLiteral(" / ") + _formatDuration(_state->_duration);
}

QRect NowPlayingPanel::badgeRect() const
{
    if (!_state || !_state->_currentWaveform)
        return {};
    const QFontMetrics metrics(badgeFont());
    const QSize size(metrics.horizontalAdvance(_badgeText()) + 10, metrics.height() + 4);
    const QRect area = waveformArea();
    return QRect(area.right() - badgeMargin - size.width() + 1,
        area.bottom() - badgeMargin - size.height() + 1, size.width(), size.height());
}

NowPlayingPanel::Shown NowPlayingPanel::_snapshot() const
{
    Shown shown;
    if (!_state)
        return shown;
    shown.hasWaveform = _state->_currentWaveform.has_value();
    if (shown.hasWaveform)
        shown.samples = _state->_currentWaveform->samples;
    shown.playheadVisible = _playheadVisible();
    shown.duration = _state->_duration;
    shown.position = _state->_position;
    return shown;
}

void NowPlayingPanel::_onStateChanged()
{
    const Shown now = _snapshot();
    const bool sameLook = now.hasWaveform == _shown.hasWaveform && now.samples.isSharedWith(_shown.samples)
        && now.playheadVisible == _shown.playheadVisible && now.duration == _shown.duration;
    if (sameLook && now.position != _shown.position) {
        // Position reports arrive every 50 ms while a clip plays: only the badge changes.
        const QRect badge = badgeRect();
        update(_lastBadge | badge);
        _lastBadge = badge;
    } else if (!sameLook) {
        update();
    }
    _shown = now;
}

void NowPlayingPanel::_onPlayheadMoved()
{
    const QRect dirty = _playheadDirtyRect();
    if (dirty == _lastPlayheadDirty)
        return;
    update(_lastPlayheadDirty | dirty);
    _lastPlayheadDirty = dirty;
}

void NowPlayingPanel::_paintBarsCache(const QSize &size)
{
    const WaveformPainter next(_state->_currentWaveform->samples, Colors::gold);
    const qreal ratio = devicePixelRatioF();
    if (!_bars.isNull() && _barsSize == size && _barsRatio == ratio && !next.shouldRepaint(_barsPainter))
        return;
    _bars = QPixmap((QSizeF(size) * ratio).toSize());
    _bars.setDevicePixelRatio(ratio);
    _bars.fill(Qt::transparent);
    QPainter painter(&_bars);
    next.paint(painter, QSizeF(size));
    painter.end();
    _barsPainter = next;
    _barsSize = size;
    _barsRatio = ratio;
    ++barPaints;
}

void NowPlayingPanel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.fillRect(rect(), QColor::fromRgba(Colors::screenBackground));
    if (!_state)
        return;

    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect area = waveformArea();
    QPainterPath inside;
    inside.addRoundedRect(QRectF(area), cornerRadius - frameWidth / 2.0, cornerRadius - frameWidth / 2.0);

    painter.save();
    painter.setClipPath(inside, Qt::IntersectClip);
    painter.fillRect(area, QColor::fromRgba(Colors::panelBackground));

    // Watermark: the app icon, faint, at the right end and partly cut off by the frame.
    if (const QPixmap &icon = UiResources::appIcon(); !icon.isNull()) {
        const int side = int(area.height() * 1.4);
        const QRect target(area.right() - int(side * 0.62), area.center().y() - side / 2, side, side);
        painter.setOpacity(0.10);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawPixmap(target, icon);
        painter.setOpacity(1.0);
    }

    if (_state->_currentWaveform) {
        painter.setClipRect(area, Qt::IntersectClip);

        if (_state->_currentWaveform->samples.isEmpty()) {
            QFont font = this->font();
            font.setPixelSize(13);
            painter.setFont(font);
            painter.setPen(QColor::fromRgba(Colors::errorRed));
            painter.drawText(area, Qt::AlignCenter, QStringLiteral("No waveform data"));
        } else {
            _paintBarsCache(area.size());
            painter.drawPixmap(area.topLeft(), _bars);
        }

        const QRectF bar = playheadRect();
        if (!bar.isEmpty()) {
            const QColor red = QColor::fromRgba(Colors::playheadRed);
            for (int spread = glowSpread; spread > 0; spread -= 2)
                painter.fillRect(
                    bar.adjusted(-spread, 0, spread, 0), Colors::withAlpha(Colors::playheadRed, 22));
            painter.fillRect(bar, red);
        }
        _lastPlayheadDirty = _playheadDirtyRect();

        const QRect badge = badgeRect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 200));
        painter.drawRoundedRect(QRectF(badge), 3, 3);
        painter.setFont(badgeFont());
        painter.setPen(QColor::fromRgba(Colors::gold));
        painter.drawText(badge, Qt::AlignCenter, _badgeText());
        _lastBadge = badge;
    }
    painter.restore();

    // The gold frame last, over everything it encloses.
    QPen pen(QColor::fromRgba(Colors::gold));
    pen.setWidthF(frameWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double half = frameWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), cornerRadius, cornerRadius);
}
