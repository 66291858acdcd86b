#pragma once

#include "core/audio/mix/mix_rate.h"

#include <cstddef>

namespace blorp {

// The board's side of the call: what the virtual microphone carries besides the real one.
// render() runs on the sound server's thread of the call microphone, so it must never lock,
// allocate, free, log or wait.
class CallFeed
{
public:
    virtual ~CallFeed() = default;
    // Adds `frames` mono frames at callRate to `out` (which may hold the real microphone), already
    // at the call volume, and holds the sum's peaks under -1 dBFS without delaying it.
    virtual void render(float *out, std::size_t frames) noexcept = 0;
    // Linear gain of the clips in the call, 0 to 1; any thread but the real-time one.
    virtual void setGain(float gain) = 0;

    static constexpr int callRate = mixRate;
};

} // namespace blorp
