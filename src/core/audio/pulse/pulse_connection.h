#pragma once

#include "core/audio/output/server_wait.h"

#include <pulse/context.h>
#include <pulse/def.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

struct pa_mainloop_api;
struct pa_operation;
struct pa_threaded_mainloop;

namespace blorp {

// A request to a PulseAudio server and the state its reply callback reads, owned together: the
// state lives while the server may still call back, and cancelling the request (or dropping it)
// stops any later call before the state goes. Used with the connection's loop locked.
class PulseOperation
{
public:
    PulseOperation() = default;
    // Takes `operation` (may be null: the request was refused) and `state`.
    explicit PulseOperation(pa_operation *operation, std::shared_ptr<void> state = {});
    ~PulseOperation();
    PulseOperation(PulseOperation &&other) noexcept;
    PulseOperation &operator=(PulseOperation &&other) noexcept;
    PulseOperation(const PulseOperation &) = delete;
    PulseOperation &operator=(const PulseOperation &) = delete;

    // Whether the reply may still come.
    bool running() const;
    void cancel();

private:
    pa_operation *_operation = nullptr;
    std::shared_ptr<void> _state;
};

// One client of a PulseAudio server (or PipeWire's PulseAudio service): a threaded main loop of
// its own and, while open, a context on it named as this application. Everything but the
// constructor and the destructor is used with the loop locked (Lock); the callbacks come on the
// loop's thread, locked too.
class PulseConnection
{
public:
    // Holds the loop's lock for its scope.
    class Lock
    {
    public:
        explicit Lock(PulseConnection &connection);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *_loop;
    };

    // `threadName` names the loop's thread, which runs from here on.
    explicit PulseConnection(const char *threadName);
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // A new context, connecting to the server PULSE_SERVER (or the user's) names; `onState` hears
    // each of its state changes (and the waits wake). Does not wait (see waitReady()); false when
    // libpulse refuses at once.
    bool open(std::function<void(pa_context_state_t)> onState);
    // Cancels the requests kept, then disconnects and drops the context; no callback of it comes
    // after this. The loop stays.
    void close();
    pa_context *context() const { return _context; }
    bool isReady() const;
    pa_mainloop_api *api() const;

    // Waits until the context is ready or has failed (isReady() tells which).
    ServerWait waitReady(std::chrono::milliseconds patience = serverPatience);
    // Waits until `done()` holds or `patience` passes. Wakes at each callback that signals.
    ServerWait waitFor(
        const std::function<bool()> &done, std::chrono::milliseconds patience = serverPatience);
    // Wakes a waitFor() to look at its condition again.
    void signal();
    // Keeps `operation` until its reply has come or the connection closes.
    void keep(PulseOperation operation);

private:
    pa_threaded_mainloop *_loop = nullptr;
    pa_context *_context = nullptr;
    std::function<void(pa_context_state_t)> _onState;
    std::list<PulseOperation> _kept;
};

} // namespace blorp
