#include "core/audio/pulse/pulse_connection.h"

#include "core/app_identity.h"
#include "core/version.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace blorp {

PulseOperation::PulseOperation(pa_operation *operation, std::shared_ptr<void> state)
    : _operation(operation)
    , _state(std::move(state))
{ }

PulseOperation::~PulseOperation()
{
    cancel();
}

PulseOperation::PulseOperation(PulseOperation &&other) noexcept
    : _operation(std::exchange(other._operation, nullptr))
    , _state(std::move(other._state))
{ }

PulseOperation &PulseOperation::operator=(PulseOperation &&other) noexcept
{
    if (this != &other) {
        cancel();
        _operation = std::exchange(other._operation, nullptr);
        _state = std::move(other._state);
    }
    return *this;
}

bool PulseOperation::running() const
{
    return _operation && pa_operation_get_state(_operation) == PA_OPERATION_RUNNING;
}

void PulseOperation::cancel()
{
    if (_operation) {
        // A cancelled operation calls back no more, so its state may go.
        if (pa_operation_get_state(_operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(_operation);
        pa_operation_unref(_operation);
        _operation = nullptr;
    }
    _state.reset();
}

PulseConnection::Lock::Lock(PulseConnection &connection)
    : _loop(connection._loop)
{
    pa_threaded_mainloop_lock(_loop);
}

PulseConnection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(_loop);
}

PulseConnection::PulseConnection(const char *threadName)
    : _loop(pa_threaded_mainloop_new())
{
    pa_threaded_mainloop_set_name(_loop, threadName);
    pa_threaded_mainloop_start(_loop);
}

PulseConnection::~PulseConnection()
{
    {
        Lock lock(*this);
        close();
    }
    pa_threaded_mainloop_stop(_loop);
    pa_threaded_mainloop_free(_loop);
}

pa_mainloop_api *PulseConnection::api() const
{
    return pa_threaded_mainloop_get_api(_loop);
}

bool PulseConnection::open(std::function<void(pa_context_state_t)> onState)
{
    close();
    const QByteArray name = AppIdentity::name().toUtf8();
    const QByteArray id = Version::appId().toUtf8();
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name.constData());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, id.constData());
    _context = pa_context_new_with_proplist(api(), name.constData(), properties);
    pa_proplist_free(properties);
    if (!_context)
        return false;
    _onState = std::move(onState);
    pa_context_set_state_callback(
        _context,
        [](pa_context *context, void *data) {
            auto *me = static_cast<PulseConnection *>(data);
            if (context != me->_context)
                return;
            if (me->_onState)
                me->_onState(pa_context_get_state(context));
            pa_threaded_mainloop_signal(me->_loop, 0);
        },
        this);
    if (pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        close();
        return false;
    }
    return true;
}

void PulseConnection::close()
{
    _kept.clear(); // cancels them
    if (_context) {
        pa_context_set_state_callback(_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(_context, nullptr, nullptr);
        pa_context_disconnect(_context);
        pa_context_unref(_context);
        _context = nullptr;
    }
    _onState = {};
    pa_threaded_mainloop_signal(_loop, 0);
}

bool PulseConnection::isReady() const
{
    return _context && pa_context_get_state(_context) == PA_CONTEXT_READY;
}

ServerWait PulseConnection::waitReady(std::chrono::milliseconds patience)
{
    return waitFor(
        [this] {
            if (!_context)
                return true;
            const pa_context_state_t state = pa_context_get_state(_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        patience);
}

ServerWait PulseConnection::waitFor(const std::function<bool()> &done, std::chrono::milliseconds patience)
{
    if (done())
        return ServerWait::Done;
    struct Alarm
    {
        pa_threaded_mainloop *loop;
        bool expired = false;
    } alarm{_loop};
    timeval deadline{};
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, pa_usec_t(std::chrono::microseconds(patience).count()));
    pa_mainloop_api *loopApi = api();
    pa_time_event *timer = loopApi->time_new(
        loopApi, &deadline,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *data) {
            auto *fired = static_cast<Alarm *>(data);
            fired->expired = true;
            pa_threaded_mainloop_signal(fired->loop, 0);
        },
        &alarm);
    while (!done() && !alarm.expired)
        pa_threaded_mainloop_wait(_loop);
    loopApi->time_free(timer);
    return done() ? ServerWait::Done : ServerWait::TimedOut;
}

void PulseConnection::signal()
{
    pa_threaded_mainloop_signal(_loop, 0);
}

void PulseConnection::keep(PulseOperation operation)
{
    _kept.remove_if([](const PulseOperation &kept) { return !kept.running(); });
    if (operation.running())
        _kept.push_back(std::move(operation));
}

} // namespace blorp
