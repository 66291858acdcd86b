#pragma once

#include "core/audio/mix/call_feed.h"
#include "core/audio/mix/mix_rate.h"
#include "core/audio/mix/peak_guard.h"

#include <array>
#include <atomic>
#include <memory>

namespace blorp {

class Mixer;
class MixTap;

// The clips in the call: a tap of the mixer's call mix, read from the call microphone's
// real-time thread and folded to mono. The mixer applies the call volume (before the clips'
// gain limits); the sum of what the call carries is then held under the ceiling, at once.
//
// The mixer and the call microphone run on clocks of their own (or in one graph in no fixed
// order), so a block of the mix may arrive just after the call asked for it. The feed starts
// with no cushion, for the least delay, and grows it by one block each time it runs dry while
// clips are playing, up to a bound; a mix that merely stopped (nothing playing) does not count.
// A second of the mix read without running dry takes a block off again, so a rare late block
// does not cost every later clip its delay. The cushion is only waited for when the feed starts
// over (after a rest or running dry): nothing already heard is skipped or repeated.
class MixTapFeed final : public CallFeed
{
public:
    // Attaches a tap to `mixer`, which must outlive this.
    explicit MixTapFeed(Mixer &mixer);
    ~MixTapFeed() override;
    MixTapFeed(const MixTapFeed &) = delete;
    MixTapFeed &operator=(const MixTapFeed &) = delete;

    void render(float *out, std::size_t frames) noexcept override;
    void setGain(float gain) override;

    // Frames held back before reading, as learnt so far; any thread.
    std::size_t cushion() const { return _cushion.load(std::memory_order_relaxed); }
    // Times the call asked for the mix while it was behind; any thread.
    std::size_t underruns() const { return _underruns.load(std::memory_order_relaxed); }

    // The cushion never grows past this (the tap skips a backlog much beyond it).
    static constexpr std::size_t maxCushion = 768;

private:
    void _addClips(float *out, std::size_t frames) noexcept;

    static constexpr std::size_t chunkFrames = 1024;
    // Empty calls after running dry that still count as the mix being late, not stopped.
    static constexpr int lateCalls = 2;
    // Frames read without running dry that take a block off the cushion (one second).
    static constexpr std::size_t steadyFrames = mixRate;

    Mixer &_mixer;
    std::shared_ptr<MixTap> _tap;
    std::array<float, chunkFrames * 2> _stereo{}; // one chunk of the tap's stereo frames
    // Real-time side only.
    bool _primed = false;
    int _dryCalls = 0; // calls since it ran dry, 0 while it has not
    std::size_t _steadyFrames = 0; // read since the cushion last changed, without running dry
    std::atomic<std::size_t> _cushion{0};
    std::atomic<std::size_t> _underruns{0};
    PeakGuard _guard;
};

} // namespace blorp
