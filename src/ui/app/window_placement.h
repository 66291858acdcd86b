#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>

namespace blorp {

// Where the main window goes, worked out on rectangles alone (screens' available areas in
// device-independent pixels), so the rules can be checked without a window system.
// Client rectangles are the window's inside; `frame` is what the window manager adds.
namespace WindowPlacement {

// What a window manager's frame may take before the real frame is known: a title bar and
// thin borders.
inline constexpr QMargins assumedFrame{8, 40, 8, 8};

// The smallest client size the window allows on `area`: `wanted`, but never more than the
// area can hold, so the window can always be fitted to the screen.
QSize minimumOn(QSize wanted, const QRect &area, QMargins frame);

// A client rectangle of `preferred` size, shrunk to fit `area` with its frame, centred in it.
QRect centred(QSize preferred, QSize minimum, const QRect &area, QMargins frame);

// True when `client` with its frame lies wholly inside one of the areas, at least `minimum` big.
bool fitsOneOf(const QRect &client, const QList<QRect> &areas, QSize minimum, QMargins frame);

// The first geometry: the saved one when it still lies inside a screen, else `preferred`
// centred on `home` (the area of the screen the window opens on).
QRect first(const std::optional<QRect> &saved, QSize preferred, QSize minimum, const QRect &home,
    const QList<QRect> &areas, QMargins frame);

// `client` moved and, where it must, shrunk so that it lies inside `area` with its frame.
QRect keptInside(const QRect &client, QSize minimum, const QRect &area, QMargins frame);

} // namespace WindowPlacement

} // namespace blorp
