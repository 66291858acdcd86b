#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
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

// A ThreadInbox that wakes its owner itself and knows when the owner is gone: other threads
// hold it by shared_ptr (a listener's copy may outlive the owner), and once the owner has
// closed it, what they put is dropped and nobody is woken. The check and the wake happen under
// one lock, which a QPointer checked on another thread cannot give.
template <typename T> class OwnedInbox
{
public:
    // `slot`: the owner's invokable method that calls takeAll(), e.g. "_deliverNotices".
    static std::shared_ptr<OwnedInbox> make(QObject *owner, const char *slot)
    {
        return std::shared_ptr<OwnedInbox>(new OwnedInbox(owner, slot));
    }

    // Any thread.
    void put(T item)
    {
        std::lock_guard lock(_mutex);
        if (!_owner)
            return;
        _items.push_back(std::move(item));
        if (_items.size() == 1)
            QMetaObject::invokeMethod(_owner, _slot, Qt::QueuedConnection);
    }

    // The owner's thread.
    std::vector<T> takeAll()
    {
        std::lock_guard lock(_mutex);
        return std::exchange(_items, {});
    }

    // The owner's destructor: nothing reaches it from here on.
    void close()
    {
        std::lock_guard lock(_mutex);
        _owner = nullptr;
        _items.clear();
    }

private:
    OwnedInbox(QObject *owner, const char *slot)
        : _owner(owner)
        , _slot(slot)
    { }

    std::mutex _mutex;
    QObject *_owner;
    const char *_slot;
    std::vector<T> _items;
};

} // namespace blorp
