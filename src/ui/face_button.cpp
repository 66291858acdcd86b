#include "ui/face_button.h"

#include "ui/colors.h"
#include "ui/ui_resources.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

FaceButton::FaceButton(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
}

void FaceButton::setClickable(bool clickable)
{
    if (_clickable == clickable)
        return;
    _clickable = clickable;
    _pressed = false;
    _updateCursor(mapFromGlobal(QCursor::pos()));
}

void FaceButton::_updateCursor(const QPoint &pos)
{
    // A face that fills the widget keeps the hand cursor; a face inside a glow margin
    // shows it only over the face itself.
    const QRect face = faceRect();
    if (_clickable && (face == rect() || face.contains(pos)))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void FaceButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && _clickable && faceRect().contains(event->position().toPoint())) {
        _pressed = true;
        event->accept();
        return;
    }
    event->ignore();
}

void FaceButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_pressed) {
        event->ignore();
        return;
    }
    _pressed = false;
    event->accept();
    if (_clickable && faceRect().contains(event->position().toPoint()))
        emit clicked();
}

void FaceButton::mouseMoveEvent(QMouseEvent *event)
{
    _updateCursor(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void FaceButton::leaveEvent(QEvent *event)
{
    _updateCursor(QPoint(-1, -1));
    QWidget::leaveEvent(event);
}

void FaceButton::resizeEvent(QResizeEvent *event)
{
    _updateCursor(mapFromGlobal(QCursor::pos()));
    QWidget::resizeEvent(event);
}

IconButton::IconButton(const QString &iconName, int size, QWidget *parent)
    : FaceButton(parent)
    , _iconName(iconName)
    , _size(size)
{
    setFixedSize(size, size);
}

IconButton::IconButton(const QPixmap &picture, int size, double cornerRadius, QWidget *parent)
    : FaceButton(parent)
    , _picture(picture)
    , _size(size)
    , _cornerRadius(cornerRadius)
{
    setFixedSize(size, size);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!_iconName.isEmpty()) {
        painter.drawPixmap(0, 0, UiResources::icon(_iconName, _size, devicePixelRatioF()));
        return;
    }
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), _cornerRadius, _cornerRadius);
    painter.setClipPath(clip);
    if (_picture.isNull())
        painter.fillRect(rect(), QColor(0x55, 0x55, 0x55));
    else
        painter.drawPixmap(rect(), _picture);
}

ClickableLabel::ClickableLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
}

void ClickableLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _pressed = true;
    event->accept();
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_pressed) {
        event->ignore();
        return;
    }
    _pressed = false;
    event->accept();
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

void paintFaceGlow(
    QPainter &painter, const QRectF &face, double radius, int margin, QRgb color, int peakAlpha)
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    for (int ring = 1; ring <= margin; ++ring) {
        const int alpha = peakAlpha * (margin + 1 - ring) / (margin + 1);
        painter.setPen(QPen(Colors::withAlpha(color, alpha), 1.0));
        const double grow = ring - 0.5;
        painter.drawRoundedRect(face.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    painter.restore();
}
