#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace blorp {

// Reports or calls handed from another thread (a sound server's loop, the engine's, a body
// reader) to the thread of the QObject that takes them. They travel through a mutex of ours, and the owner is
// woken by a queued call that carries nothing: a queued lambda's captures would be ordered only by Qt's own
// event-queue lock, which ThreadSanitizer does not see.
template <typename T> class ThreadInbox
{
public:
    // Any thread. True when the inbox was empty, so the caller wakes the owner once per batch.
    bool put(T item)
    {
        std::lock_guard lock(_mutex);
        _items.push_back(std::move(item));
        return _items.size() == 1;
    }

    // The owner's thread: everything put so far, oldest first.
    std::vector<T> takeAll()
    {
        std::lock_guard lock(_mutex);
        return std::exchange(_items, {});
    }

private:
    std::mutex _mutex;
    std::vector<T> _items;
};

} // namespace blorp
