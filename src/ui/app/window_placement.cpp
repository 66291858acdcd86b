#include "ui/app/window_placement.h"

#include <algorithm>

namespace blorp {

namespace WindowPlacement {

namespace {

QSize roomFor(const QRect &area, QMargins frame)
{
    const QSize room = area.marginsRemoved(frame).size();
    return {std::max(room.width(), 1), std::max(room.height(), 1)};
}

} // namespace

QSize minimumOn(QSize wanted, const QRect &area, QMargins frame)
{
    return wanted.boundedTo(roomFor(area, frame));
}

QRect centred(QSize preferred, QSize minimum, const QRect &area, QMargins frame)
{
    const QRect room = area.marginsRemoved(frame);
    const QSize size = preferred.expandedTo(minimum).boundedTo(roomFor(area, frame));
    QRect client(QPoint(0, 0), size);
    client.moveCenter(room.center());
    // Centring an odd remainder can put the frame a pixel outside; the top-left rules.
    return keptInside(client, minimum, area, frame);
}

bool fitsOneOf(const QRect &client, const QList<QRect> &areas, QSize minimum, QMargins frame)
{
    if (!client.isValid() || client.width() < minimum.width() || client.height() < minimum.height())
        return false;
    const QRect outer = client.marginsAdded(frame);
    return std::any_of(areas.begin(), areas.end(), [&](const QRect &area) { return area.contains(outer); });
}

QRect first(const std::optional<QRect> &saved, QSize preferred, QSize minimum, const QRect &home,
    const QList<QRect> &areas, QMargins frame)
{
    // A saved rectangle was on screen, frame and all, where the window manager put it: its
    // inside is enough to check (on Wayland only its size is real, at 0,0).
    if (saved && fitsOneOf(*saved, areas, minimum, QMargins()))
        return *saved;
    return centred(preferred, minimumOn(minimum, home, frame), home, frame);
}

QRect keptInside(const QRect &client, QSize minimum, const QRect &area, QMargins frame)
{
    const QRect room = area.marginsRemoved(frame);
    const QSize size
        = client.size().boundedTo(roomFor(area, frame)).expandedTo(minimumOn(minimum, area, frame));
    QRect result(client.topLeft(), size);
    if (result.right() > room.right())
        result.moveRight(room.right());
    if (result.bottom() > room.bottom())
        result.moveBottom(room.bottom());
    if (result.left() < room.left())
        result.moveLeft(room.left());
    if (result.top() < room.top())
        result.moveTop(room.top());
    return result;
}

} // namespace WindowPlacement

} // namespace blorp
