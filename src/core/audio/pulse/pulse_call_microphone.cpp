#include "core/audio/pulse/pulse_call_microphone.h"

#include <pulse/pulseaudio.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace blorp {

namespace {

// An operation's handle, dropped at once: nothing waits on it. Null when the call failed (the
// context is going), which pa_operation_unref does not take.
void release(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

const char *const PulseCallMicrophone::ownerProperty = ownDeviceProperty;
const char *const PulseCallMicrophone::sourceName = "blorptastic_microphone";
const char *const PulseCallMicrophone::mixSinkName = "blorptastic_call_mix";

namespace {

constexpr pa_usec_t reconnectDelay = 100 * PA_USEC_PER_MSEC;
// Long enough for a server that answers; a hung one does not keep the program from quitting.
constexpr pa_usec_t unloadPatience = 2 * PA_USEC_PER_SEC;

struct Lock
{
    explicit Lock(pa_threaded_mainloop *mainloop)
        : loop(mainloop)
    {
        pa_threaded_mainloop_lock(mainloop);
    }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop *loop;
};

// The owner's process id in a module argument of ours, or 0.
pid_t ownerIn(const char *argument)
{
    if (!argument)
        return 0;
    const char *found = std::strstr(argument, PulseCallMicrophone::ownerProperty);
    if (!found)
        return 0;
    found += std::strlen(PulseCallMicrophone::ownerProperty);
    if (*found != '=')
        return 0;
    return pid_t(std::strtol(found + 1, nullptr, 10));
}

bool processGone(pid_t pid)
{
    return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH);
}

} // namespace

PulseCallMicrophone::PulseCallMicrophone(CallFeed *feed)
    : _loop(pa_threaded_mainloop_new())
    , _feed(feed, [this] { _reconcile(); })
{
    pa_threaded_mainloop_set_name(_loop, "call microphone");
    pa_threaded_mainloop_start(_loop);
}

PulseCallMicrophone::~PulseCallMicrophone()
{
    disable();
    {
        Lock lock(_loop);
        _listener = {};
        _dropContext();
        if (_retry) {
            pa_threaded_mainloop_get_api(_loop)->time_free(_retry);
            _retry = nullptr;
        }
    }
    pa_threaded_mainloop_stop(_loop);
    pa_threaded_mainloop_free(_loop);
}

void PulseCallMicrophone::enable()
{
    Lock lock(_loop);
    if (_enabled)
        return;
    _enabled = true;
    _failed = false;
    if (!_context && !_retry)
        _connect();
    else
        _reconcile();
}

void PulseCallMicrophone::disable()
{
    Lock lock(_loop);
    if (!_enabled)
        return;
    _enabled = false;
    _reconcile();
    // Wait for the server to confirm, so that nothing of ours is left when this returns (the
    // program may be about to end).
    bool expired = false;
    struct Alarm
    {
        pa_threaded_mainloop *loop;
        bool *expired;
    } alarm{_loop, &expired};
    timeval deadline{};
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, unloadPatience);
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(_loop);
    pa_time_event *timer = api->time_new(
        api, &deadline,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *data) {
            auto *fired = static_cast<Alarm *>(data);
            *fired->expired = true;
            pa_threaded_mainloop_signal(fired->loop, 0);
        },
        &alarm);
    while (!expired && !_settled())
        pa_threaded_mainloop_wait(_loop);
    api->time_free(timer);
    // Nothing to keep the connection for.
    _dropContext();
    if (_retry) {
        api->time_free(_retry);
        _retry = nullptr;
    }
}

void PulseCallMicrophone::setIncludeMicrophone(bool include)
{
    Lock lock(_loop);
    _include = include;
    _micLost = false;
    _reconcile();
}

void PulseCallMicrophone::setInput(const QString &name)
{
    Lock lock(_loop);
    _input = name;
    _micLost = false;
    _loopbackRefused.clear();
    _reconcile();
}

QStringList PulseCallMicrophone::inputs()
{
    Lock lock(_loop);
    QStringList names;
    for (const auto &[index, source] : _sources)
        if (!source.monitor && source.name != sourceName)
            names << source.description;
    return names;
}

bool PulseCallMicrophone::isCreated()
{
    Lock lock(_loop);
    return _created;
}

void PulseCallMicrophone::setListener(Listener listener)
{
    Lock lock(_loop);
    _listener = std::move(listener);
}

QByteArray PulseCallMicrophone::_tag() const
{
    return QByteArray(ownerProperty) + '=' + QByteArray::number(::getpid());
}

void PulseCallMicrophone::_connect()
{
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Blorptastic");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.blorptastic.Blorptastic");
    _context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(_loop), "Blorptastic", properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(_context, &PulseCallMicrophone::_onState, this);
    pa_context_set_subscribe_callback(_context, &PulseCallMicrophone::_onEvent, this);
    if (pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        _dropContext();
        _scheduleReconnect();
    }
}

void PulseCallMicrophone::_dropContext()
{
    _feed.close();
    if (_context) {
        pa_context_set_state_callback(_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(_context, nullptr, nullptr);
        pa_context_disconnect(_context);
        pa_context_unref(_context);
        _context = nullptr;
    }
    // Their operations went with the context, unanswered: nothing refers to them now.
    _requests.clear();
    const bool wasCreated = _created;
    _ready = _listed = _swept = _sourcesKnown = _created = false;
    _sweeping.clear();
    _sink = _source = _loopback = Module{};
    _sources.clear();
    _defaultSource.clear();
    _loopbackRefused.clear();
    if (wasCreated)
        _emit(Event::InputsChanged);
    pa_threaded_mainloop_signal(_loop, 0);
}

void PulseCallMicrophone::_scheduleReconnect()
{
    if (!_enabled || _retry)
        return;
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, reconnectDelay);
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(_loop);
    _retry = api->time_new(
        api, &when,
        [](pa_mainloop_api *mainloopApi, pa_time_event *event, const timeval *, void *data) {
            auto *self = static_cast<PulseCallMicrophone *>(data);
            mainloopApi->time_free(event);
            self->_retry = nullptr;
            if (self->_enabled && !self->_context)
                self->_connect();
        },
        this);
}

void PulseCallMicrophone::_onState(pa_context *context, void *data)
{
    auto *self = static_cast<PulseCallMicrophone *>(data);
    if (context != self->_context)
        return;
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        self->_onReady();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // The server went away (or never answered): everything it held of ours went with it.
        self->_dropContext();
        self->_scheduleReconnect();
        break;
    default:
        break;
    }
}

void PulseCallMicrophone::_onReady()
{
    _ready = true;
    release(pa_context_subscribe(_context,
        pa_subscription_mask_t(
            PA_SUBSCRIPTION_MASK_MODULE | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr));
    // Modules of ours that a program which ended without unloading them left behind.
    release(pa_context_get_module_info_list(
        _context,
        [](pa_context *context, const pa_module_info *info, int eol, void *data) {
            auto *self = static_cast<PulseCallMicrophone *>(data);
            if (context != self->_context)
                return;
            if (eol) {
                self->_listed = true;
                self->_noteSwept();
                return;
            }
            const pid_t owner = ownerIn(info->argument);
            if (owner && (owner == ::getpid() || processGone(owner))) {
                // The server takes a module down after it acknowledges the request; ours can
                // only take the names once the old ones are gone.
                self->_sweeping.insert(info->index);
                release(pa_context_unload_module(
                    context, info->index,
                    [](pa_context *unloadContext, int success, void *unloadData) {
                        auto *microphone = static_cast<PulseCallMicrophone *>(unloadData);
                        if (unloadContext == microphone->_context && !success)
                            microphone->_sweeping.clear(); // gone already, or not ours to take: go on
                        microphone->_noteSwept();
                    },
                    self));
            }
        },
        this));
    release(pa_context_get_server_info(
        _context,
        [](pa_context *context, const pa_server_info *info, void *data) {
            auto *self = static_cast<PulseCallMicrophone *>(data);
            if (context != self->_context || !info)
                return;
            self->_defaultSource = info->default_source_name;
            self->_reconcile();
        },
        this));
    release(pa_context_get_source_info_list(
        _context,
        [](pa_context *context, const pa_source_info *info, int eol, void *data) {
            auto *self = static_cast<PulseCallMicrophone *>(data);
            if (context != self->_context)
                return;
            if (eol) {
                self->_sourcesKnown = true;
                self->_emit(Event::InputsChanged);
                self->_reconcile();
                return;
            }
            // A device of ours (this copy's or another's) is never an input to choose.
            if (pa_proplist_gets(info->proplist, ownDeviceProperty))
                return;
            self->_sources[info->index] = {
                info->name, QString::fromUtf8(info->description), info->monitor_of_sink != PA_INVALID_INDEX};
        },
        this));
}

void PulseCallMicrophone::_onEvent(
    pa_context *context, pa_subscription_event_type_t type, std::uint32_t index, void *data)
{
    auto *self = static_cast<PulseCallMicrophone *>(data);
    if (context != self->_context)
        return;
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_MODULE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        if (self->_sweeping.erase(index))
            self->_noteSwept();
        // Unloaded by someone else, or the loopback ended with its microphone.
        for (Module *module : {&self->_sink, &self->_source, &self->_loopback})
            if (module->index == index)
                *module = Module{};
        if (self->_sink.index == PA_INVALID_INDEX || self->_source.index == PA_INVALID_INDEX)
            self->_feed.close();
        self->_reconcile();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->_sources.erase(index);
            self->_emit(Event::InputsChanged);
            self->_reconcile();
            return;
        }
        release(pa_context_get_source_info_by_index(
            context, index,
            [](pa_context *replyContext, const pa_source_info *info, int eol, void *replyData) {
                auto *owner = static_cast<PulseCallMicrophone *>(replyData);
                if (replyContext != owner->_context || eol || !info)
                    return;
                owner->_sources[info->index] = {info->name, QString::fromUtf8(info->description),
                    info->monitor_of_sink != PA_INVALID_INDEX};
                owner->_loopbackRefused.clear();
                owner->_emit(Event::InputsChanged);
                owner->_reconcile();
            },
            self));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        release(pa_context_get_server_info(
            context,
            [](pa_context *replyContext, const pa_server_info *info, void *replyData) {
                auto *owner = static_cast<PulseCallMicrophone *>(replyData);
                if (replyContext != owner->_context || !info)
                    return;
                if (owner->_defaultSource != info->default_source_name)
                    owner->_loopbackRefused.clear();
                owner->_defaultSource = info->default_source_name;
                owner->_reconcile();
            },
            self));
    }
}

void PulseCallMicrophone::_noteSwept()
{
    if (_swept || !_listed || !_sweeping.empty())
        return;
    _swept = true;
    _reconcile();
}

QByteArray PulseCallMicrophone::_wantedMicrophone() const
{
    QByteArray name;
    if (_input.isEmpty()) {
        name = _defaultSource;
    } else {
        for (const auto &[index, source] : _sources)
            if (source.description == _input || QString::fromUtf8(source.name) == _input)
                name = source.name;
    }
    // Never our own microphone or a monitor (of our mix, or of a speaker): that would echo.
    for (const auto &[index, source] : _sources)
        if (source.name == name)
            return source.monitor || name == sourceName ? QByteArray() : name;
    return {};
}

void PulseCallMicrophone::_reconcile()
{
    if (!_ready || !_swept || !_sourcesKnown) {
        pa_threaded_mainloop_signal(_loop, 0);
        return;
    }
    const QByteArray tag = _tag();
    if (!_enabled) {
        _feed.close();
        _unload(_loopback);
        _unload(_source);
        _unload(_sink);
        if (_created) {
            _created = false;
            _micLost = false;
        }
        pa_threaded_mainloop_signal(_loop, 0);
        return;
    }
    if (_failed)
        return;
    if (_sink.loading || _source.loading)
        return; // one step at a time: the source needs the sink
    if (_sink.index == PA_INVALID_INDEX) {
        _load(_sink, "module-null-sink",
            QByteArray("sink_name=") + mixSinkName
                + " format=float32le rate=48000 channels=1 channel_map=mono"
                  " sink_properties='device.description=\"Blorptastic call mix\" "
                + tag + "'");
        return;
    }
    if (_source.index == PA_INVALID_INDEX) {
        _load(_source, "module-remap-source",
            QByteArray("source_name=") + sourceName + " master=" + mixSinkName
                + ".monitor format=float32le rate=48000 channels=1 channel_map=mono master_channel_map=mono"
                  " source_properties='device.description=\"Blorptastic Microphone\" "
                  "device.icon_name=audio-input-microphone "
                + tag + "'");
        return;
    }
    if (!_created) {
        _created = true;
        _emit(Event::Created);
    }
    if (!_feed.isOpen())
        _feed.open(_context, mixSinkName, ownerProperty, QByteArray::number(::getpid()));

    const QByteArray microphone = _include ? _wantedMicrophone() : QByteArray();
    if (_loopback.loading)
        return;
    if (_loopback.index != PA_INVALID_INDEX && _loopback.master != microphone)
        _unload(_loopback);
    if (_loopback.index == PA_INVALID_INDEX && !microphone.isEmpty() && microphone != _loopbackRefused) {
        _loopback.master = microphone;
        // Pinned to this microphone: when it goes, the loopback ends rather than follow the
        // server to another input, which could be our own microphone (an echo loop).
        _load(_loopback, "module-loopback",
            "source=" + microphone + " sink=" + mixSinkName
                + " latency_msec=10 source_dont_move=true sink_dont_move=true"
                  " sink_input_properties='media.name=\"Microphone into the call\" "
                + tag + "' source_output_properties='media.name=\"Microphone into the call\" " + tag + "'");
    }
    _noteMicrophone();
}

void PulseCallMicrophone::_noteMicrophone()
{
    const bool present = _include && !_wantedMicrophone().isEmpty();
    if (_include && _micPresent && !present && _created) {
        _micLost = true;
        _emit(Event::MicrophoneLost);
    } else if (present && _micLost) {
        _micLost = false;
        _emit(Event::MicrophoneBack);
    }
    _micPresent = present;
}

void PulseCallMicrophone::_load(Module &module, const char *name, const QByteArray &arguments)
{
    module.loading = true;
    Request &asked = _requests.emplace_back(Request{this, &module, PA_INVALID_INDEX});
    pa_operation *operation = pa_context_load_module(
        _context, name, arguments.constData(),
        [](pa_context *context, std::uint32_t index, void *data) {
            auto *request = static_cast<Request *>(data);
            PulseCallMicrophone *self = request->self;
            Module *loaded = request->module;
            self->_forget(request);
            if (context != self->_context)
                return;
            loaded->loading = false;
            loaded->index = index;
            if (index == PA_INVALID_INDEX) {
                if (loaded == &self->_loopback)
                    self->_loopbackRefused = loaded->master;
                else
                    self->_failed = true;
            } else if (!self->_enabled) {
                self->_unload(*loaded); // turned off meanwhile
            }
            self->_reconcile();
        },
        &asked);
    if (!operation) {
        // Refused at once (the context is going): nothing will answer.
        _forget(&asked);
        module.loading = false;
        _failed = true;
        return;
    }
    pa_operation_unref(operation);
}

void PulseCallMicrophone::_unload(Module &module)
{
    if (module.index == PA_INVALID_INDEX || module.loading)
        return;
    const std::uint32_t index = module.index;
    module.loading = true;
    Request &asked = _requests.emplace_back(Request{this, &module, index});
    pa_operation *operation = pa_context_unload_module(
        _context, index,
        [](pa_context *context, int, void *data) {
            auto *request = static_cast<Request *>(data);
            PulseCallMicrophone *self = request->self;
            Module *unloaded = request->module;
            const std::uint32_t unloadedIndex = request->index;
            self->_forget(request);
            if (context != self->_context)
                return;
            if (unloaded->index == unloadedIndex)
                *unloaded = Module{};
            self->_reconcile();
        },
        &asked);
    if (!operation) {
        _forget(&asked);
        module.loading = false;
        return;
    }
    pa_operation_unref(operation);
}

void PulseCallMicrophone::_forget(const Request *request)
{
    _requests.remove_if([request](const Request &pending) { return &pending == request; });
}

bool PulseCallMicrophone::_settled() const
{
    if (!_ready)
        return true;
    for (const Module *module : {&_sink, &_source, &_loopback})
        if (module->loading || module->index != PA_INVALID_INDEX)
            return false;
    return true;
}

void PulseCallMicrophone::_emit(Event event)
{
    if (_listener)
        _listener(event);
}

} // namespace blorp
