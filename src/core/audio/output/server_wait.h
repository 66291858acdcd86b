#pragma once

#include <chrono>

namespace blorp {

// How a wait on a sound server ended: what it waited for came, or its time ran out first (a
// server that hangs answers nothing, and nobody waits on it for ever).
enum class ServerWait { Done, TimedOut };

// How long one request to a sound server may take before it counts as unanswered.
inline constexpr std::chrono::milliseconds serverPatience{2000};

} // namespace blorp
