#pragma once

#include <QKeyCombination>

#include <cstdint>
#include <optional>

namespace blorp {

// Qt's keys as X11 keysyms, for grabbing them on the root window.
namespace X11Keysym {

// The keysym of the key (not the modifiers) of `combination`; none for keys X11 has no sym for.
std::optional<uint32_t> fromQt(QKeyCombination combination);

} // namespace X11Keysym

} // namespace blorp
