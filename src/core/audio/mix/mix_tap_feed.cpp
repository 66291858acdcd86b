#include "core/audio/mix/mix_tap_feed.h"

#include "core/audio/mix/mix_tap.h"
#include "core/audio/mix/mixer.h"

#include <algorithm>

namespace blorp {

MixTapFeed::MixTapFeed(Mixer &mixer)
    : _mixer(mixer)
    , _tap(std::make_shared<MixTap>())
{
    _mixer.addTap(_tap);
}

MixTapFeed::~MixTapFeed()
{
    _mixer.removeTap(_tap.get());
}

void MixTapFeed::setGain(float gain)
{
    _mixer.setCallGain(gain);
}

void MixTapFeed::render(float *out, std::size_t frames) noexcept
{
    _addClips(out, frames);
    _guard.process(out, frames, 1);
}

void MixTapFeed::_addClips(float *out, std::size_t frames) noexcept
{
    const std::size_t available = _tap->available();
    const std::size_t cushion = _cushion.load(std::memory_order_relaxed);
    if (!_primed) {
        if (available == 0) {
            if (_dryCalls > 0)
                ++_dryCalls;
            return;
        }
        // The mix is back: soon after running dry, it was late rather than stopped.
        if (_dryCalls > 0 && _dryCalls <= lateCalls) {
            _underruns.fetch_add(1, std::memory_order_relaxed);
            _cushion.store(std::min(maxCushion, cushion + frames), std::memory_order_relaxed);
            _steadyFrames = 0;
        }
        _dryCalls = 0;
        if (available < frames + _cushion.load(std::memory_order_relaxed))
            return;
        _primed = true;
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(chunkFrames, frames - done);
        const std::size_t got = _tap->read(_stereo.data(), n);
        for (std::size_t f = 0; f < got; ++f)
            out[done + f] += 0.5f * (_stereo[2 * f] + _stereo[2 * f + 1]);
        done += got;
        if (got < n) {
            _primed = false;
            _dryCalls = 1;
            return;
        }
    }
    _steadyFrames += frames;
    if (_steadyFrames >= steadyFrames) {
        _steadyFrames = 0;
        _cushion.store(cushion > frames ? cushion - frames : 0, std::memory_order_relaxed);
    }
}

} // namespace blorp
