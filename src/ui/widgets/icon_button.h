#pragma once

#include "ui/widgets/face_button.h"

#include <QPixmap>

namespace blorp {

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

} // namespace blorp
