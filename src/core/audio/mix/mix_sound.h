#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace blorp {

// A clip ready to be mixed: interleaved 16-bit samples at the mix's rate, one or two channels
// (a mono clip stays mono and goes to both sides in the mix). Made once at load and never
// changed, so the mixing thread reads it without a lock. Sixteen bits hold what the clips'
// sources hold, at half the memory of float; the mix turns them into float as it reads them.
struct MixSound
{
    // Full scale: a sample's value in [-1, 1) is the stored one divided by this.
    static constexpr float scale = 32768.0f;

    int channels = 0;
    std::vector<std::int16_t> samples;

    std::int64_t frames() const { return channels > 0 ? std::int64_t(samples.size()) / channels : 0; }
    std::chrono::microseconds duration() const;

    // Rounded to the nearest step; beyond full scale it stays at the end of the range (a
    // resampled loud clip may overshoot a little) instead of wrapping round to the other end.
    // Not-a-number, which a damaged float file can hold, is silence.
    static std::int16_t toSample(float value) noexcept
    {
        if (std::isnan(value))
            return 0;
        return std::int16_t(std::lrint(std::clamp(value * scale, -scale, scale - 1.0f)));
    }
    static float toFloat(std::int16_t sample) noexcept { return float(sample) * (1.0f / scale); }
};

} // namespace blorp
