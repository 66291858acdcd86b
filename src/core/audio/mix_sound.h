#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace blorp {

// A clip ready to be mixed: interleaved float samples at the mix's rate, one or two channels.
// Made once at load and never changed, so the mixing thread reads it without a lock.
struct MixSound
{
    int channels = 0;
    std::vector<float> samples;

    std::int64_t frames() const { return channels > 0 ? std::int64_t(samples.size()) / channels : 0; }
    std::chrono::microseconds duration() const;
};

} // namespace blorp
