#pragma once

#include <QFuture>
#include <QPromise>

#include <mutex>
#include <type_traits>
#include <utility>

namespace blorp {

// A one-shot result that any thread may set, seen as a QFuture. The first set() wins; a
// result that is dropped unset yields its fallback, so an awaiting coroutine always gets
// a value (a QFuture cancelled without a result cannot be awaited safely).
template <typename T> class OnceResult
{
public:
    explicit OnceResult(T fallback)
        : _fallback(std::move(fallback))
    {
        _promise.start();
    }
    ~OnceResult() { set(_fallback); }

    OnceResult(const OnceResult &) = delete;
    OnceResult &operator=(const OnceResult &) = delete;

    QFuture<T> future() { return _promise.future(); }

    bool set(T value)
    {
        std::lock_guard lock(_mutex);
        if (_done)
            return false;
        _done = true;
        _promise.addResult(std::move(value));
        _promise.finish();
        return true;
    }

private:
    std::mutex _mutex;
    QPromise<T> _promise;
    T _fallback;
    bool _done = false;
};

template <> class OnceResult<void>
{
public:
    OnceResult() { _promise.start(); }
    ~OnceResult() { set(); }

    OnceResult(const OnceResult &) = delete;
    OnceResult &operator=(const OnceResult &) = delete;

    QFuture<void> future() { return _promise.future(); }

    bool set()
    {
        std::lock_guard lock(_mutex);
        if (_done)
            return false;
        _done = true;
        _promise.finish();
        return true;
    }

private:
    std::mutex _mutex;
    QPromise<void> _promise;
    bool _done = false;
};

} // namespace blorp
