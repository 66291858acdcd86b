#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace blorp {

// One more output of the mix, with a gain of its own (a virtual microphone fed by the same
// sounds, say). The mixing thread writes each block of the mix into the tap's ring; the tap's
// consumer reads it from its own real-time callback. Both ends are lock-free and allocate
// nothing; the ring is allocated once, at construction.
class MixTap
{
public:
    // Room for this many stereo frames at the mix's rate.
    explicit MixTap(std::size_t capacityFrames = 16384);
    MixTap(const MixTap &) = delete;
    MixTap &operator=(const MixTap &) = delete;

    // Linear gain, 0 to 1; any thread. Changes are ramped over one block, so they do not click.
    void setGain(float gain) noexcept;
    float gain() const noexcept;

    // Consumer side: fills `frames` interleaved stereo frames with the mix times the gain, and
    // silence where no mix has arrived (nothing playing, or the consumer runs ahead). Returns
    // how many frames came from the mix. A backlog beyond a few blocks is skipped, so the tap
    // never lags behind the main output by more than that.
    std::size_t read(float *out, std::size_t frames) noexcept;
    // Frames waiting to be read.
    std::size_t available() const noexcept;

    // Mixing side (Mixer::render): appends a block of the mix before any gain; what does not
    // fit is dropped.
    void write(const float *mix, std::size_t frames) noexcept;

private:
    static constexpr int channels = 2;
    std::vector<float> _ring;
    std::size_t _capacity;
    std::atomic<std::size_t> _head{0}; // frames read
    std::atomic<std::size_t> _tail{0}; // frames written
    std::atomic<float> _gain{1.0f};
    float _appliedGain = 1.0f; // the consumer's ramp
};

} // namespace blorp
