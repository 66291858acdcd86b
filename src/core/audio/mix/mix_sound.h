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
    // The most gain each stretch of the clip takes with no sample reaching peakCeiling: one
    // value at every limitStep-th frame, worked out at load from the peaks around it (see
    // peak_limits.h), so that a gain moving in a straight line from one value to the next
    // keeps every sample between them under the ceiling. Empty: no limit. The call's are those
    // of the clip folded to mono (a stereo clip's, when they differ; else empty).
    std::vector<float> gainLimits;
    std::vector<float> callGainLimits;

    // Where peaks are held: under -1 dBFS, with room for the servers' conversions.
    static constexpr float peakCeiling = 0.8414f; // -1.5 dBFS
    static constexpr int limitStep = 64;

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

    // The gain to play `frame` at on the speakers, for a wanted gain `gain`: never more than the
    // clip's limit there, nor less than `floor` (a floor of 1 limits only what the gain adds).
    float speakerGain(std::int64_t frame, float gain, float floor) const noexcept
    {
        return limited(gainLimits, frame, gain, floor);
    }
    // The same in the call, folded to mono, where every peak is held.
    float callGain(std::int64_t frame, float gain) const noexcept
    {
        return limited(callGainLimits.empty() ? gainLimits : callGainLimits, frame, gain, 0.0f);
    }

    static float limited(
        const std::vector<float> &limits, std::int64_t frame, float gain, float floor) noexcept
    {
        if (limits.empty())
            return gain;
        const auto point = std::size_t(frame / limitStep);
        const std::size_t last = limits.size() - 1;
        const float a = limits[std::min(point, last)];
        const float b = limits[std::min(point + 1, last)];
        const float t = float(frame % limitStep) * (1.0f / float(limitStep));
        return std::min(gain, std::max(floor, a + (b - a) * t));
    }
};

} // namespace blorp
