#include "ui/board/clip_button.h"

#include "core/audio/clip_levels.h"
#include "core/catalogue/catalogue.h"
#include "core/clip_gains.h"
#include "ui/board/animation_controller.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/widgets/colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace blorp {

ClipButton::ClipButton(DesktopSoundboardState *state, int cell, QWidget *parent)
    : FaceButton(parent)
    , _state(state)
    , _cell(cell)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setClickable(false);
    connect(this, &FaceButton::clicked, this, [this] {
        // The cell stands for the clip of the page shown at the moment of the click.
        if (!_state || !_clip)
            return;
        const qsizetype index = qsizetype(_state->currentPage()) * Catalogue::pageSize + _cell;
        if (_shiftClick)
            _state->preview(index); // on the speakers only, to check a clip while in a call
        else
            _state->play(index, DesktopSoundboardState::Trigger::Click);
    });
}

void ClipButton::mouseReleaseEvent(QMouseEvent *event)
{
    _shiftClick = event->modifiers() & Qt::ShiftModifier;
    FaceButton::mouseReleaseEvent(event);
    _shiftClick = false;
}

void ClipButton::setClip(std::optional<SoundButton> clip, bool selected)
{
    selected = selected && clip.has_value();
    const bool clipChanged = clip != _clip;
    const bool selectionChanged = selected != _selected;
    _clip = std::move(clip);
    _selected = selected;
    const QString badge = badgeText();
    if (!clipChanged && !selectionChanged && badge == _badge)
        return;
    _badge = badge;
    setClickable(_clip.has_value());
    setAccessibleName(_clip ? _clip->label : QStringLiteral("Empty"));
    if (selectionChanged) {
        QAccessible::State changed;
        changed.selected = true;
        changed.focused = true;
        notifyAccessibleState(changed);
        if (_selected && isInFocusedScreen())
            notifyAccessibleFocus();
    }
    update();
}

void ClipButton::addAccessibleState(QAccessible::State &state) const
{
    state.selectable = _clip.has_value();
    state.selected = _selected;
    state.focused = _selected && isInFocusedScreen();
}

QString ClipButton::accessibleStatus() const
{
    return isAnimated() ? QStringLiteral("Playing") : QString();
}

bool ClipButton::isAnimated() const
{
    return _state && _clip && _state->isPlaying() && _state->currentPath() == _clip->path;
}

QRect ClipButton::faceRect() const
{
    return rect().adjusted(glowMargin, glowMargin, -glowMargin, -glowMargin);
}

QStringList ClipButton::labelLines(const QString &label, const QFont &font, int width)
{
    if (width <= 0 || label.isEmpty())
        return {};
    QTextLayout layout(label, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int secondStart = -1;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == 1) {
            secondStart = line.textStart();
            break;
        }
        lines << label.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (secondStart >= 0) {
        // The rest of the label goes on the second line, cut with an ellipsis if longer.
        const QFontMetrics metrics(font);
        lines << metrics.elidedText(label.mid(secondStart).trimmed(), Qt::ElideRight, width);
    }
    return lines;
}

namespace {

// Whether `label` fits `area` in at most two lines broken between words, none cut.
bool fitsWhole(const QString &label, const QFont &font, const QSizeF &area)
{
    QTextLayout layout(label, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    bool fits = true;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(area.width());
        if (++lines > 2 || line.naturalTextWidth() > area.width() + 0.5) {
            fits = false;
            break;
        }
    }
    layout.endLayout();
    return fits && lines * QFontMetricsF(font).height() <= area.height();
}

} // namespace

int ClipButton::labelPixelSize(const QString &label, const QFont &font, const QSizeF &face)
{
    // Grows with the cell (15 px on the default window's cells), then shrinks until the label
    // fits whole; only a label too long even at the least size is cut.
    const QSizeF area = face - QSizeF(16, 12);
    const int grown
        = qBound(minimumLabelSize, int(qMin(face.height() / 8.0, face.width() / 14.0)), maximumLabelSize);
    QFont probe = font;
    for (int size = grown; size > minimumLabelSize; --size) {
        probe.setPixelSize(size);
        if (fitsWhole(label, probe, area))
            return size;
    }
    return minimumLabelSize;
}

void ClipButton::_paintFace(QPainter &painter, Colors::Face colors) const
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF face = QRectF(faceRect());
    if (face.width() <= 0 || face.height() <= 0)
        return;

    if (!_clip) {
        // Empty cell: a blank dark tile with a faint border.
        painter.setPen(QPen(Colors::withAlpha(0xFFFFFFFF, 20), 1.0));
        painter.setBrush(QColor::fromRgba(Colors::emptyCell));
        painter.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        return;
    }

    if (_selected) {
        // Gold glow: rings fading outwards into the margin.
        paintFaceGlow(painter, face, radius, glowMargin, Colors::gold, 120);
    }

    QLinearGradient gradient(face.topLeft(), face.bottomRight());
    gradient.setColorAt(0, QColor::fromRgba(colors.top));
    gradient.setColorAt(1, QColor::fromRgba(colors.bottom));
    QPainterPath outline;
    outline.addRoundedRect(face, radius, radius);
    painter.fillPath(outline, gradient);

    // The border is drawn inside the face edge, so the face does not move when the
    // selection changes.
    const double border = _selected ? 2.0 : 1.0;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(_selected ? QColor::fromRgba(Colors::gold) : Colors::withAlpha(0xFFFFFFFF, 40), border));
    const double inset = border / 2;
    painter.drawRoundedRect(face.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
}

void ClipButton::_paintLabel(QPainter &painter, bool halo) const
{
    const QRectF face = QRectF(faceRect());
    if (!_clip || face.width() <= 0 || face.height() <= 0)
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font = this->font();
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(labelPixelSize(_clip->label, font, face.size()));
    painter.setFont(font);
    const QRectF textArea = face.adjusted(8, 6, -8, -6);
    const QStringList lines = labelLines(_clip->label, font, int(textArea.width()));
    const double lineHeight = QFontMetricsF(font).height();
    double y = textArea.center().y() - lineHeight * double(lines.size()) / 2;
    for (const QString &line : lines) {
        const QRectF lineArea(textArea.left(), y, textArea.width(), lineHeight);
        if (halo) {
            painter.setPen(QColor::fromRgba(Colors::labelHalo));
            for (const QPointF offset : {QPointF(-1.5, 0), QPointF(1.5, 0), QPointF(0, -1.5), QPointF(0, 1.5),
                     QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1), QPointF(1, 1)})
                painter.drawText(lineArea.translated(offset), Qt::AlignCenter, line);
        }
        painter.setPen(Qt::white);
        painter.drawText(lineArea, Qt::AlignCenter, line);
        y += lineHeight;
    }
}

QPixmap ClipButton::_renderFace(Colors::Face colors) const
{
    // Every cell of a size shows one of a few faces (empty, plain, selected; normal or white):
    // each is drawn once and shared, since its antialiased gradient is most of a cell's cost.
    struct Face
    {
        bool clip;
        bool selected;
        QRgb top;
        QRgb bottom;
        QPixmap pixmap;
    };
    static QSize facesSize;
    static qreal facesRatio = 0;
    static QList<Face> faces;
    const qreal ratio = devicePixelRatioF();
    if (facesSize != size() || facesRatio != ratio) {
        facesSize = size();
        facesRatio = ratio;
        faces.clear();
    }
    for (const Face &face : std::as_const(faces))
        if (face.clip == _clip.has_value() && face.selected == _selected && face.top == colors.top
            && face.bottom == colors.bottom)
            return face.pixmap;

    QPixmap pixmap((QSizeF(size()) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    // The cell sits on the screen's background; painting it here makes the widget opaque,
    // so an animation frame repaints this cell alone.
    pixmap.fill(QColor::fromRgba(Colors::screenBackground));
    QPainter painter(&pixmap);
    _paintFace(painter, colors);
    painter.end();
    faces.append({_clip.has_value(), _selected, colors.top, colors.bottom, pixmap});
    return pixmap;
}

QPixmap ClipButton::_renderCell(Colors::Face colors, bool halo) const
{
    QPixmap pixmap = _renderFace(colors);
    QPainter painter(&pixmap);
    _paintLabel(painter, halo);
    return pixmap;
}

void ClipButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!isAnimated()) {
        // A still cell: its shared face and its label, drawn straight onto the window. A picture
        // of its own would be one more copy of the face in memory, for every cell.
        _normal = QPixmap();
        _white = QPixmap();
        painter.drawPixmap(0, 0, _renderFace({Colors::clipTop, Colors::clipBottom}));
        _paintLabel(painter, false);
        _paintBadge(painter);
        return;
    }
    // The playing cell is drawn once in its normal colours and once more with a white face.
    // Moving the face towards white by t is then one blend of the white picture at opacity t,
    // which keeps animation frames cheap.
    const CellKey key{size(), devicePixelRatioF(), _clip, _selected};
    if (key != _cellKey || _normal.isNull()) {
        _cellKey = key;
        _normal = _renderCell({Colors::clipTop, Colors::clipBottom}, false);
        _white = QPixmap();
    }
    painter.drawPixmap(0, 0, _normal);
    const double t = Colors::playingWhiteness(
        _state->isFlashing(), _state->flashController()->value(), _state->pulseController()->value());
    if (t > 0) {
        if (_white.isNull())
            _white = _renderCell({0xFFFFFFFF, 0xFFFFFFFF}, true);
        painter.setOpacity(t);
        painter.drawPixmap(0, 0, _white);
        painter.setOpacity(1.0);
    }
    _paintBadge(painter);
}

QString ClipButton::badgeText() const
{
    if (!_state || !_clip || !_state->clipLevels())
        return {};
    const double db = _state->clipLevels()->gain(_clip->path);
    return db == 0.0 ? QString() : ClipGains::displayText(db);
}

namespace {
QFont badgeFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    return font;
}
} // namespace

QRectF ClipButton::badgeRect() const
{
    const QString text = badgeText();
    if (text.isEmpty())
        return {};
    const QFontMetricsF metrics(badgeFont(font()));
    const QRectF face = QRectF(faceRect());
    const QSizeF size(metrics.horizontalAdvance(text) + 8, metrics.height() + 2);
    return {face.right() - 4 - size.width(), face.top() + 4, size.width(), size.height()};
}

void ClipButton::_paintBadge(QPainter &painter) const
{
    const QRectF area = badgeRect();
    if (area.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(Colors::labelHalo));
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    painter.setFont(badgeFont(font()));
    painter.setPen(QColor::fromRgba(Colors::gold));
    painter.drawText(area, Qt::AlignCenter, badgeText());
}

} // namespace blorp
