#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace blorp {

// How much of the mix an output keeps ahead of the server, as PulseAudio's own watermark does
// for its devices: each underrun seen doubles the target, up to maxFrames; after `calmFor`
// without one it halves again, down to the base (5 ms at 48 kHz). A busy machine gets a buffer
// that holds, a quiet one its low latency back. Pure: the engine's thread feeds it the output's
// count of underruns and the time.
class BufferWatermark
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int baseFrames = 256;
    static constexpr int maxFrames = 4096;
    static constexpr std::chrono::seconds calmFor{10};

    // The count of underruns now (it only grows): the target.
    int update(std::uint64_t underruns, Clock::time_point now)
    {
        if (underruns > _seen) {
            _seen = underruns;
            _frames = std::min(maxFrames, _frames * 2);
            _changed = now;
        } else if (_frames > baseFrames && now - _changed >= calmFor) {
            _frames = std::max(baseFrames, _frames / 2);
            _changed = now;
        }
        return _frames;
    }

    // A new output, with the count as it stands: the target starts from the base again.
    void restart(std::uint64_t underruns, Clock::time_point now)
    {
        _seen = underruns;
        _frames = baseFrames;
        _changed = now;
    }

    int frames() const { return _frames; }

private:
    int _frames = baseFrames;
    std::uint64_t _seen = 0;
    Clock::time_point _changed{};
};

} // namespace blorp
