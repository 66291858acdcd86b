#pragma once

namespace blorp {

// Screen readers see the board's painted controls through these interfaces: buttons with
// their names and states, clickable texts as links, the now-playing title as text.
namespace Accessibility {

// Installs the factory once; call before the first widget is shown.
void install();

} // namespace Accessibility

} // namespace blorp
