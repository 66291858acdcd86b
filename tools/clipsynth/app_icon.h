#pragma once

#include <QImage>
#include <QString>

// The application icon: the drawing in `svgPath` (assets/app_icon.svg) rendered at `size` x
// `size` on a transparent surround. A null image when the drawing cannot be read.
QImage drawAppIcon(const QString &svgPath, int size = 256);
