#pragma once

#include <QLabel>
#include <QPixmap>
#include <QWidget>

class QPainter;

// A glow around a rounded face: rings of `color`, fading from `peakAlpha` next to the face
// to nothing at `margin` pixels out.
void paintFaceGlow(
    QPainter &painter, const QRectF &face, double radius, int margin, QRgb color, int peakAlpha);

// Base of the board's painted buttons: a face drawn inside the widget (the margin around
// it holds a glow), clickable by press and release on the face, with the hand cursor over
// the face only while the button is clickable.
class FaceButton : public QWidget
{
    Q_OBJECT

public:
    explicit FaceButton(QWidget *parent = nullptr);

    bool isClickable() const { return _clickable; }
    void setClickable(bool clickable);

    // Where the face is drawn; clicks and the hand cursor count only there.
    virtual QRect faceRect() const { return rect(); }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _updateCursor(const QPoint &pos);

    bool _clickable = true;
    bool _pressed = false;
};

// A square clickable image: a white icon of the ui resources by name, or a picture with
// rounded corners (the application icon).
class IconButton : public FaceButton
{
    Q_OBJECT

public:
    IconButton(const QString &iconName, int size, QWidget *parent = nullptr);
    IconButton(const QPixmap &picture, int size, double cornerRadius, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {_size, _size}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _iconName;
    QPixmap _picture;
    int _size;
    double _cornerRadius = 0;
};

// A text that acts as a link or a button: hand cursor over it, clicked() on press and
// release over it.
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickableLabel(const QString &text, QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool _pressed = false;
};
