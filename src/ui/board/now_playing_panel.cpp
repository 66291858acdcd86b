#include "ui/board/now_playing_panel.h"

#include "ui/board/animation_controller.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/stop_button.h"
#include "ui/widgets/colors.h"
#include "ui/widgets/ui_resources.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace blorp {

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
    setAccessibleName(QStringLiteral("Waveform"));
    connect(state, &DesktopSoundboardState::changed, this, &NowPlayingPanel::_onStateChanged);
    connect(state, &DesktopSoundboardState::positionChanged, this, &NowPlayingPanel::_onStateChanged);
    connect(state->playheadController(), &AnimationController::valueChanged, this,
        &NowPlayingPanel::_onPlayheadMoved);
    _stop = new StopButton(state, this);
    _shown = _snapshot();
}

void NowPlayingPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Top right, clear of the time badge in the bottom-right corner.
    const QRect area = waveformArea();
    _stop->move(area.right() + 1 - stopMargin - _stop->width(), area.top() + stopMargin);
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
    return _state && _state->currentWaveform() && _state->isPlaying()
        && duration_cast<milliseconds>(_state->duration()).count() > 0;
}

QRectF NowPlayingPanel::playheadRect() const
{
    if (!_playheadVisible())
        return {};
    const QRect area = waveformArea();
    const double x = area.left() + _state->playheadController()->value() * area.width();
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
    return _formatDuration(_state->position()) + QStringLiteral(" / ") + _formatDuration(_state->duration());
}

QRect NowPlayingPanel::badgeRect() const
{
    if (!_state || !_state->currentWaveform())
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
    shown.hasWaveform = _state->currentWaveform().has_value();
    if (shown.hasWaveform)
        shown.samples = _state->currentWaveform()->samples;
    shown.playheadVisible = _playheadVisible();
    shown.duration = _state->duration();
    shown.position = _state->position();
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
    // Every frame of the controller moves the bar, sub-pixel steps included (it is drawn
    // anti-aliased); only its old and new stripes are repainted.
    const QRect dirty = _playheadDirtyRect();
    if (dirty.isEmpty() && _lastPlayheadDirty.isEmpty())
        return;
    update(_lastPlayheadDirty | dirty);
    _lastPlayheadDirty = dirty;
}

bool NowPlayingPanel::_paintBarsCache(const QSize &size)
{
    const WaveformPainter next(_state->currentWaveform()->samples, Colors::gold);
    const qreal ratio = devicePixelRatioF();
    if (!_bars.isNull() && _barsSize == size && _barsRatio == ratio && !next.shouldRepaint(_barsPainter))
        return false;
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
    return true;
}

QPainterPath NowPlayingPanel::_insidePath() const
{
    QPainterPath inside;
    const double radius = cornerRadius - frameWidth / 2.0;
    inside.addRoundedRect(QRectF(waveformArea()), radius, radius);
    return inside;
}

void NowPlayingPanel::_ensureBackdrop()
{
    // Everything that does not move: background, watermark, bars or message, and frame.
    const bool hasWaveform = _state && _state->currentWaveform();
    const bool noSamples = hasWaveform && _state->currentWaveform()->samples.isEmpty();
    const QRect area = waveformArea();
    const bool barsChanged = hasWaveform && !noSamples && _paintBarsCache(area.size());
    const qreal ratio = devicePixelRatioF();
    const Backdrop key{size(), ratio, hasWaveform, noSamples};
    if (!barsChanged && !_backdrop.isNull() && key == _backdropKey)
        return;
    _backdropKey = key;
    _backdrop = QPixmap((QSizeF(size()) * ratio).toSize());
    _backdrop.setDevicePixelRatio(ratio);
    _backdrop.fill(QColor::fromRgba(Colors::screenBackground));

    QPainter painter(&_backdrop);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.save();
    painter.setClipPath(_insidePath());
    painter.fillRect(area, QColor::fromRgba(Colors::panelBackground));
    // Watermark: the app icon, faint, at the right end and partly cut off by the frame.
    if (const QPixmap &icon = UiResources::appIcon(); !icon.isNull()) {
        const int side = int(area.height() * 1.4);
        const QRect target(area.right() - int(side * 0.62), area.center().y() - side / 2, side, side);
        painter.setOpacity(0.13);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawPixmap(target, icon);
        painter.setOpacity(1.0);
    }
    if (noSamples) {
        QFont font = this->font();
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(QColor::fromRgba(Colors::errorRed));
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No waveform data"));
    } else if (hasWaveform) {
        painter.drawPixmap(area.topLeft(), _bars);
    }
    painter.restore();

    QPen pen(QColor::fromRgba(Colors::gold));
    pen.setWidthF(frameWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double half = frameWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), cornerRadius, cornerRadius);
}

void NowPlayingPanel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (!_state) {
        painter.fillRect(rect(), QColor::fromRgba(Colors::screenBackground));
        return;
    }
    _ensureBackdrop();
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, _backdrop);
    if (!_state->currentWaveform())
        return;

    // The area clips what it holds; the rounded corners only matter near the edges.
    const QRect area = waveformArea();
    const QRectF bar = playheadRect();
    const QRect dirty = _playheadDirtyRect();
    if (!bar.isEmpty() && event->region().intersects(dirty)) {
        painter.save();
        if (dirty.left() < area.left() + cornerRadius || dirty.right() > area.right() - cornerRadius) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setClipPath(_insidePath(), Qt::IntersectClip);
        } else {
            painter.setClipRect(area, Qt::IntersectClip);
        }
        for (int spread = glowSpread; spread > 0; spread -= 2)
            painter.fillRect(bar.adjusted(-spread, 0, spread, 0), Colors::withAlpha(Colors::playheadRed, 22));
        painter.fillRect(bar, QColor::fromRgba(Colors::playheadRed));
        painter.restore();
    }
    _lastPlayheadDirty = dirty;

    // The badge lies over the playhead.
    const QRect badge = badgeRect();
    if (event->region().intersects(badge)) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 200));
        painter.drawRoundedRect(QRectF(badge), 3, 3);
        painter.setFont(badgeFont());
        painter.setPen(QColor::fromRgba(Colors::gold));
        painter.drawText(badge, Qt::AlignCenter, _badgeText());
    }
    _lastBadge = badge;
}

} // namespace blorp
