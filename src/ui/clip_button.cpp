#include "ui/clip_button.h"

#include "ui/animation_controller.h"
#include "ui/colors.h"
#include "ui/desktop_soundboard_state.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

ClipButton::ClipButton(DesktopSoundboardState *state, QWidget *parent)
    : FaceButton(parent)
    , _state(state)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setClickable(false);
    connect(this, &FaceButton::clicked, this, [this] {
        // The page is read at the moment of the click.
        if (_state && _clip)
            _state->_playSound(_clip->path, _clip->label, _state->_currentPage);
    });
}

void ClipButton::setClip(std::optional<SoundButton> clip, bool selected)
{
    selected = selected && clip.has_value();
    if (clip == _clip && selected == _selected)
        return;
    _clip = std::move(clip);
    _selected = selected;
    setClickable(_clip.has_value());
    update();
}

bool ClipButton::isAnimated() const
{
    return _state && _clip && _state->_isPlaying && _state->_currentPath == _clip->path;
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

void ClipButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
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
        painter.setBrush(Qt::NoBrush);
        for (int ring = 1; ring <= glowMargin; ++ring) {
            const int alpha = 120 * (glowMargin + 1 - ring) / (glowMargin + 1);
            painter.setPen(QPen(Colors::withAlpha(Colors::gold, alpha), 1.0));
            const double grow = ring - 0.5;
            painter.drawRoundedRect(face.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
        }
    }

    Colors::Face colors{Colors::clipTop, Colors::clipBottom};
    if (isAnimated())
        colors = Colors::playingFace(colors, _state->_isFlashing, _state->_flashController->value(),
            _state->_pulseController->value());
    QLinearGradient gradient(face.topLeft(), face.bottomRight());
    gradient.setColorAt(0, QColor::fromRgba(colors.top));
    gradient.setColorAt(1, QColor::fromRgba(colors.bottom));

    // The border is as wide as the ring drawn inside the face edge, so the face does not
    // move when the selection changes.
    const double border = _selected ? 2.0 : 1.0;
    QPainterPath outline;
    outline.addRoundedRect(face, radius, radius);
    painter.fillPath(outline, gradient);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(_selected ? QColor::fromRgba(Colors::gold) : Colors::withAlpha(0xFFFFFFFF, 40), border));
    const double inset = border / 2;
    painter.drawRoundedRect(face.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);

    QFont font = this->font();
    font.setPixelSize(qBound(11, int(face.height() / 6), 15));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QRectF textArea = face.adjusted(8, 6, -8, -6);
    const QStringList lines = labelLines(_clip->label, font, int(textArea.width()));
    const QFontMetricsF metrics(font);
    const double lineHeight = metrics.height();
    double y = textArea.center().y() - lineHeight * lines.size() / 2;
    painter.setPen(Qt::white);
    for (const QString &line : lines) {
        painter.drawText(QRectF(textArea.left(), y, textArea.width(), lineHeight), Qt::AlignCenter, line);
        y += lineHeight;
    }
}
