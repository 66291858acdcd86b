#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

namespace blorp {

// A bounded ring for one producer thread and one consumer thread, lock-free and without
// allocation, so the real-time callback can use either end. Several producers must take turns
// (a mutex on their side); the consumer is always the same thread.
template <typename T, std::size_t Capacity> class SpscQueue
{
    static_assert((Capacity & (Capacity - 1)) == 0, "capacity is a power of two");

public:
    // False when full; the item is not taken.
    bool push(const T &item) noexcept
    {
        const std::size_t tail = _tail.load(std::memory_order_relaxed);
        if (tail - _head.load(std::memory_order_acquire) == Capacity)
            return false;
        _items[tail & (Capacity - 1)] = item;
        _tail.store(tail + 1, std::memory_order_release);
        return true;
    }

    std::optional<T> pop() noexcept
    {
        const std::size_t head = _head.load(std::memory_order_relaxed);
        if (head == _tail.load(std::memory_order_acquire))
            return std::nullopt;
        T item = _items[head & (Capacity - 1)];
        _head.store(head + 1, std::memory_order_release);
        return item;
    }

    bool empty() const noexcept
    {
        return _head.load(std::memory_order_acquire) == _tail.load(std::memory_order_acquire);
    }

private:
    std::array<T, Capacity> _items{};
    alignas(64) std::atomic<std::size_t> _head{0};
    alignas(64) std::atomic<std::size_t> _tail{0};
};

} // namespace blorp
