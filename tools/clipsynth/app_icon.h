#pragma once

#include <QImage>

// The application icon: a speaker sending out sound waves on a rounded tile of the app's
// seed colour, drawn at 256 x 256 with a transparent surround.
QImage drawAppIcon();
