#pragma once

#include "core/audio/mix/mix_sound.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace blorp {

// Holds a live signal's peaks under MixSound::peakCeiling with no delay: where a frame would
// reach the ceiling, the gain drops at once to just what keeps it under, then comes back to 1
// over some 50 ms. For what no one can foresee (the real microphone beside the clips, voices
// that overlap); the clips' own peaks are held ahead of time by their gain limits. Real-time
// safe: no locks, no allocation.
class PeakGuard
{
public:
    // `channels` interleaved frames, in place.
    void process(float *frames, std::size_t count, int channels) noexcept
    {
        for (std::size_t f = 0; f < count; ++f) {
            float *frame = frames + f * std::size_t(channels);
            float peak = 0.0f;
            for (int c = 0; c < channels; ++c)
                peak = std::max(peak, std::abs(frame[c]));
            if (peak * _gain > MixSound::peakCeiling)
                _gain = MixSound::peakCeiling / peak;
            for (int c = 0; c < channels; ++c)
                frame[c] *= _gain;
            _gain += (1.0f - _gain) * recovery;
        }
    }

    float gain() const noexcept { return _gain; }

private:
    // 1 - exp(-1 / (50 ms at 48 kHz)): the gain's way back to 1 per frame.
    static constexpr float recovery = 4.166e-4f;
    float _gain = 1.0f;
};

} // namespace blorp
