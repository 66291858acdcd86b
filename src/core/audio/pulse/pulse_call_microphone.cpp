#include "core/audio/pulse/pulse_call_microphone.h"

#include "core/audio/mix/mix_rate.h"

#include "core/audio/pulse/pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace blorp {

namespace {

// An operation's handle, dropped at once: nothing waits on it. Null when the request was refused
// (the context is going), which pa_operation_unref does not take.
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
constexpr std::chrono::milliseconds unloadPatience{2000};

using Lock = PulseConnection::Lock;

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
    : _connection(std::make_unique<PulseConnection>("call microphone"))
    , _feed(feed, [this] { _reconcile(); })
{ }

PulseCallMicrophone::~PulseCallMicrophone()
{
    disable();
    {
        Lock lock(*_connection);
        _listener = {};
        _dropContext();
        if (_retry) {
            _connection->api()->time_free(_retry);
            _retry = nullptr;
        }
    }
    _connection.reset(); // its loop stops before the members its callbacks use go
}

void PulseCallMicrophone::enable()
{
    Lock lock(*_connection);
    if (_enabled)
        return;
    _enabled = true;
    _failed = false;
    if (!_connection->context() && !_retry)
        _connect();
    else
        _reconcile();
}

void PulseCallMicrophone::disable()
{
    Lock lock(*_connection);
    if (!_enabled)
        return;
    _enabled = false;
    _reconcile();
    // Wait for the server to confirm, so that nothing of ours is left when this returns (the
    // program may be about to end); a hung server does not keep it from ending.
    _connection->waitFor([this] { return _settled(); }, unloadPatience);
    // Nothing to keep the connection for.
    _dropContext();
    if (_retry) {
        _connection->api()->time_free(_retry);
        _retry = nullptr;
    }
}

void PulseCallMicrophone::setIncludeMicrophone(bool include)
{
    Lock lock(*_connection);
    _include = include;
    _micLost = false;
    _reconcile();
}

void PulseCallMicrophone::setInput(const QString &name)
{
    Lock lock(*_connection);
    _input = name;
    _micLost = false;
    _loopbackRefused.clear();
    _reconcile();
}

QStringList PulseCallMicrophone::inputs()
{
    Lock lock(*_connection);
    QStringList names;
    for (const auto &[index, source] : _sources)
        if (!source.monitor && source.name != sourceName)
            names << source.description;
    return names;
}

bool PulseCallMicrophone::isCreated()
{
    Lock lock(*_connection);
    return _created;
}

void PulseCallMicrophone::setListener(Listener listener)
{
    Lock lock(*_connection);
    _listener = std::move(listener);
}

QByteArray PulseCallMicrophone::_tag() const
{
    return QByteArray(ownerProperty) + '=' + QByteArray::number(::getpid());
}

void PulseCallMicrophone::_connect()
{
    if (!_connection->open([this](pa_context_state_t state) { _onState(state); })) {
        _dropContext();
        _scheduleReconnect();
        return;
    }
    pa_context_set_subscribe_callback(_connection->context(), &PulseCallMicrophone::_onEvent, this);
}

void PulseCallMicrophone::_dropContext()
{
    _feed.close();
    _connection->close();
    const bool wasCreated = _created;
    _ready = _listed = _swept = _sourcesKnown = _created = false;
    _sweeping.clear();
    _sink = _source = _loopback = Module{};
    _sources.clear();
    _defaultSource.clear();
    _loopbackRefused.clear();
    if (wasCreated)
        _emit(Event::InputsChanged);
}

void PulseCallMicrophone::_scheduleReconnect()
{
    if (!_enabled || _retry)
        return;
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, reconnectDelay);
    pa_mainloop_api *api = _connection->api();
    _retry = api->time_new(
        api, &when,
        [](pa_mainloop_api *mainloopApi, pa_time_event *event, const timeval *, void *data) {
            auto *self = static_cast<PulseCallMicrophone *>(data);
            mainloopApi->time_free(event);
            self->_retry = nullptr;
            if (self->_enabled && !self->_connection->context())
                self->_connect();
        },
        this);
}

void PulseCallMicrophone::_onState(pa_context_state_t state)
{
    switch (state) {
    case PA_CONTEXT_READY:
        _onReady();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // The server went away (or never answered): everything it held of ours went with it.
        _dropContext();
        _scheduleReconnect();
        break;
    default:
        break;
    }
}

void PulseCallMicrophone::_onReady()
{
    _ready = true;
    release(pa_context_subscribe(_connection->context(),
        pa_subscription_mask_t(
            PA_SUBSCRIPTION_MASK_MODULE | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr));
    // Modules of ours that a program which ended without unloading them left behind.
    release(pa_context_get_module_info_list(
        _connection->context(),
        [](pa_context *context, const pa_module_info *info, int eol, void *data) {
            auto *self = static_cast<PulseCallMicrophone *>(data);
            if (context != self->_connection->context())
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
                        if (unloadContext == microphone->_connection->context() && !success)
                            microphone->_sweeping.clear(); // gone already, or not ours to take: go on
                        microphone->_noteSwept();
                    },
                    self));
            }
        },
        this));
    release(pa_context_get_server_info(
        _connection->context(),
        [](pa_context *context, const pa_server_info *info, void *data) {
            auto *self = static_cast<PulseCallMicrophone *>(data);
            if (context != self->_connection->context() || !info)
                return;
            self->_defaultSource = info->default_source_name;
            self->_reconcile();
        },
        this));
    release(pa_context_get_source_info_list(
        _connection->context(),
        [](pa_context *context, const pa_source_info *info, int eol, void *data) {
            auto *self = static_cast<PulseCallMicrophone *>(data);
            if (context != self->_connection->context())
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
    if (context != self->_connection->context())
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
                if (replyContext != owner->_connection->context() || eol || !info
                    || pa_proplist_gets(info->proplist, ownDeviceProperty))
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
                if (replyContext != owner->_connection->context() || !info)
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
        _connection->signal();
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
        _connection->signal();
        return;
    }
    if (_failed)
        return;
    if (_sink.loading || _source.loading)
        return; // one step at a time: the source needs the sink
    if (_sink.index == PA_INVALID_INDEX) {
        _load(_sink, "module-null-sink",
            QByteArray("sink_name=") + mixSinkName + " format=float32le rate=" + QByteArray::number(mixRate)
                + " channels=1 channel_map=mono"
                  " sink_properties='device.description=\"Blorptastic call mix\" "
                + tag + "'");
        return;
    }
    if (_source.index == PA_INVALID_INDEX) {
        _load(_source, "module-remap-source",
            QByteArray("source_name=") + sourceName + " master=" + mixSinkName
                + ".monitor format=float32le rate=" + QByteArray::number(mixRate)
                + " channels=1 channel_map=mono master_channel_map=mono"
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
        _feed.open(_connection->context(), mixSinkName, ownerProperty, QByteArray::number(::getpid()));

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
    struct Request
    {
        PulseCallMicrophone *self;
        Module *module;
    };
    auto request = std::make_shared<Request>(Request{this, &module});
    pa_operation *operation = pa_context_load_module(
        _connection->context(), name, arguments.constData(),
        [](pa_context *, std::uint32_t index, void *data) {
            const auto *reply = static_cast<Request *>(data);
            PulseCallMicrophone *self = reply->self;
            Module *loaded = reply->module;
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
        request.get());
    _connection->keep(PulseOperation(operation, std::move(request)));
}

void PulseCallMicrophone::_unload(Module &module)
{
    if (module.index == PA_INVALID_INDEX || module.loading)
        return;
    const std::uint32_t index = module.index;
    module.loading = true;
    struct Request
    {
        PulseCallMicrophone *self;
        Module *module;
        std::uint32_t index;
    };
    auto request = std::make_shared<Request>(Request{this, &module, index});
    pa_operation *operation = pa_context_unload_module(
        _connection->context(), index,
        [](pa_context *, int, void *data) {
            const auto *reply = static_cast<Request *>(data);
            if (reply->module->index == reply->index)
                *reply->module = Module{};
            reply->self->_reconcile();
        },
        request.get());
    _connection->keep(PulseOperation(operation, std::move(request)));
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
