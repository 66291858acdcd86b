#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

namespace blorp {

// Mono samples from one real-time thread to another: one writer, one reader, no locks, no
// allocation. A writer that finds it full drops what does not fit (the reader has stalled).
class SampleRing
{
public:
    static constexpr std::size_t capacity = 16384;

    std::size_t available() const
    {
        return _written.load(std::memory_order_acquire) - _read.load(std::memory_order_relaxed);
    }

    // Writer side. Returns how many samples fitted.
    std::size_t write(const float *samples, std::size_t count)
    {
        const std::size_t written = _written.load(std::memory_order_relaxed);
        const std::size_t free = capacity - (written - _read.load(std::memory_order_acquire));
        count = std::min(count, free);
        for (std::size_t i = 0; i < count; ++i)
            _samples[(written + i) % capacity] = samples[i];
        _written.store(written + count, std::memory_order_release);
        return count;
    }

    // Reader side: adds up to `count` samples to `out`; returns how many there were.
    std::size_t addTo(float *out, std::size_t count)
    {
        const std::size_t read = _read.load(std::memory_order_relaxed);
        count = std::min(count, _written.load(std::memory_order_acquire) - read);
        for (std::size_t i = 0; i < count; ++i)
            out[i] += _samples[(read + i) % capacity];
        _read.store(read + count, std::memory_order_release);
        return count;
    }

    // Reader side: drops up to `count` samples.
    void skip(std::size_t count)
    {
        const std::size_t read = _read.load(std::memory_order_relaxed);
        count = std::min(count, _written.load(std::memory_order_acquire) - read);
        _read.store(read + count, std::memory_order_release);
    }

private:
    std::array<float, capacity> _samples{};
    std::atomic<std::size_t> _written{0};
    std::atomic<std::size_t> _read{0};
};

} // namespace blorp
