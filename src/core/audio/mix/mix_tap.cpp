#include "core/audio/mix/mix_tap.h"

#include <algorithm>

namespace blorp {

namespace {
// The most a consumer lets pile up beyond what it asks for, in frames (about 20 ms).
constexpr std::size_t maxBacklog = 1024;
} // namespace

MixTap::MixTap(std::size_t capacityFrames)
    : _ring(std::max<std::size_t>(capacityFrames, 256) * channels)
    , _capacity(std::max<std::size_t>(capacityFrames, 256))
{ }

void MixTap::setGain(float gain) noexcept
{
    _gain.store(std::clamp(gain, 0.0f, 1.0f), std::memory_order_relaxed);
}

float MixTap::gain() const noexcept
{
    return _gain.load(std::memory_order_relaxed);
}

std::size_t MixTap::available() const noexcept
{
    return _tail.load(std::memory_order_acquire) - _head.load(std::memory_order_acquire);
}

void MixTap::write(const float *mix, std::size_t frames) noexcept
{
    const std::size_t tail = _tail.load(std::memory_order_relaxed);
    const std::size_t room = _capacity - (tail - _head.load(std::memory_order_acquire));
    frames = std::min(frames, room);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t at = ((tail + f) % _capacity) * channels;
        _ring[at] = mix[f * channels];
        _ring[at + 1] = mix[f * channels + 1];
    }
    _tail.store(tail + frames, std::memory_order_release);
}

std::size_t MixTap::read(float *out, std::size_t frames) noexcept
{
    std::size_t head = _head.load(std::memory_order_relaxed);
    const std::size_t tail = _tail.load(std::memory_order_acquire);
    if (tail - head > frames + maxBacklog)
        head = tail - frames; // fell behind: catch up rather than lag
    const std::size_t got = std::min(frames, tail - head);
    const float target = _gain.load(std::memory_order_relaxed);
    const float step = frames > 0 ? (target - _appliedGain) / float(frames) : 0.0f;
    float g = _appliedGain;
    for (std::size_t f = 0; f < frames; ++f) {
        g += step;
        if (f < got) {
            const std::size_t at = ((head + f) % _capacity) * channels;
            out[f * channels] = _ring[at] * g;
            out[f * channels + 1] = _ring[at + 1] * g;
        } else {
            out[f * channels] = 0.0f;
            out[f * channels + 1] = 0.0f;
        }
    }
    _appliedGain = target;
    _head.store(head + got, std::memory_order_release);
    return got;
}

} // namespace blorp
