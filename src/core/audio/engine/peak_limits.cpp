#include "core/audio/engine/peak_limits.h"

#include "core/audio/mix/mix_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace blorp {

namespace {
constexpr double attackSeconds = 0.003;
constexpr double releaseSeconds = 0.06;
constexpr double rate = mixRate;
// A limit for silence: any gain the law gives passes.
constexpr float unlimited = 1.0e6f;
} // namespace

std::vector<float> peakLimits(const MixSound &sound, bool folded)
{
    const std::int64_t frames = sound.frames();
    if (frames == 0)
        return {};
    const auto step = std::int64_t(MixSound::limitStep);
    const auto stretches = std::size_t((frames + step - 1) / step);
    std::vector<float> peak(stretches, 0.0f);
    const std::size_t width = std::size_t(sound.channels);
    if (folded && width == 2) {
        for (std::size_t f = 0; f < std::size_t(frames); ++f) {
            const float mono = 0.5f
                * (MixSound::toFloat(sound.samples[2 * f]) + MixSound::toFloat(sound.samples[2 * f + 1]));
            const std::size_t stretch = f / std::size_t(step);
            peak[stretch] = std::max(peak[stretch], std::abs(mono));
        }
    } else {
        for (std::size_t i = 0; i < sound.samples.size(); ++i) {
            const std::size_t stretch = i / width / std::size_t(step);
            peak[stretch] = std::max(peak[stretch], std::abs(MixSound::toFloat(sound.samples[i])));
        }
    }
    // Point i bounds stretches i - 1 and i, so both ends of every stretch cover it.
    std::vector<float> envelope(stretches + 1, 0.0f);
    for (std::size_t i = 0; i <= stretches; ++i)
        envelope[i] = std::max(i > 0 ? peak[i - 1] : 0.0f, i < stretches ? peak[i] : 0.0f);
    // Widening only ever raises the envelope, so the bound holds.
    const auto release = float(std::exp(-double(step) / (releaseSeconds * rate)));
    const auto attack = float(std::exp(-double(step) / (attackSeconds * rate)));
    for (std::size_t i = 1; i < envelope.size(); ++i)
        envelope[i] = std::max(envelope[i], envelope[i - 1] * release);
    for (std::size_t i = envelope.size() - 1; i-- > 0;)
        envelope[i] = std::max(envelope[i], envelope[i + 1] * attack);
    std::vector<float> limits(envelope.size());
    std::transform(envelope.begin(), envelope.end(), limits.begin(), [](float e) {
        return e > MixSound::peakCeiling / unlimited ? MixSound::peakCeiling / e : unlimited;
    });
    return limits;
}

} // namespace blorp
