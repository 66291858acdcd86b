#pragma once

namespace blorp {

// The one rate of the program's audio, in frames a second: the mix, the call's feed and every
// stream or module we make on a sound server.
inline constexpr int mixRate = 48000;

} // namespace blorp
