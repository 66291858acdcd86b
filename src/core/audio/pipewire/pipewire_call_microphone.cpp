#include "core/audio/pipewire/pipewire_call_microphone.h"

#include "core/audio/mix/call_feed.h"
#include "core/audio/pipewire/pipewire_socket.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <QRegularExpression>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace blorp {

const char *const PipeWireCallMicrophone::nodeName = "blorptastic_microphone";

namespace {

constexpr const char *latency = "256/48000";
constexpr long retryNanoseconds = 100'000'000;

struct Lock
{
    explicit Lock(pw_thread_loop *threadLoop)
        : loop(threadLoop)
    {
        pw_thread_loop_lock(threadLoop);
    }
    ~Lock() { pw_thread_loop_unlock(loop); }
    pw_thread_loop *loop;
};

const spa_pod *monoFormat(spa_pod_builder *builder)
{
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = CallFeed::callRate;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    return spa_format_audio_raw_build(builder, SPA_PARAM_EnumFormat, &info);
}

const char *lookup(const spa_dict *props, const char *key)
{
    return props ? spa_dict_lookup(props, key) : nullptr;
}

const pw_core_events coreEvents = [] {
    pw_core_events table{};
    table.version = PW_VERSION_CORE_EVENTS;
    return table;
}();

} // namespace

PipeWireCallMicrophone::PipeWireCallMicrophone(CallFeed *feed)
    : _feed(feed)
{
    pw_init(nullptr, nullptr);
    _loop = pw_thread_loop_new("call microphone", nullptr);
    _context = pw_context_new(pw_thread_loop_get_loop(_loop), nullptr, 0);
    _retry = pw_loop_add_timer(pw_thread_loop_get_loop(_loop), &PipeWireCallMicrophone::_onRetry, this);
    pw_thread_loop_start(_loop);
}

PipeWireCallMicrophone::~PipeWireCallMicrophone()
{
    {
        Lock lock(_loop);
        _enabled = false;
        _listener = {};
        _teardown();
        pw_loop_destroy_source(pw_thread_loop_get_loop(_loop), _retry);
    }
    pw_thread_loop_stop(_loop);
    pw_context_destroy(_context);
    pw_thread_loop_destroy(_loop);
}

bool PipeWireCallMicrophone::serverAnswers()
{
    if (!pipeWireSocketMayExist())
        return false;
    pw_init(nullptr, nullptr);
    pw_main_loop *loop = pw_main_loop_new(nullptr);
    pw_context *context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
    pw_core *core = pw_context_connect(context, nullptr, 0);
    const bool answers = core != nullptr;
    if (core)
        pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(loop);
    return answers;
}

void PipeWireCallMicrophone::enable()
{
    Lock lock(_loop);
    if (_enabled)
        return;
    _enabled = true;
    if (!_core)
        _connect();
}

void PipeWireCallMicrophone::disable()
{
    Lock lock(_loop);
    _enabled = false;
    // Our nodes go with the connection.
    _teardown();
}

void PipeWireCallMicrophone::setIncludeMicrophone(bool include)
{
    Lock lock(_loop);
    _include = include;
    _micLost = false;
    _reconcileCapture();
}

void PipeWireCallMicrophone::setInput(const QString &name)
{
    Lock lock(_loop);
    _input = name;
    _micLost = false;
    _reconcileCapture();
}

QStringList PipeWireCallMicrophone::inputs()
{
    Lock lock(_loop);
    QStringList names;
    for (const auto &[id, node] : _nodes)
        names << node.description;
    return names;
}

bool PipeWireCallMicrophone::isCreated()
{
    Lock lock(_loop);
    return _created;
}

void PipeWireCallMicrophone::setListener(Listener listener)
{
    Lock lock(_loop);
    _listener = std::move(listener);
}

void PipeWireCallMicrophone::_connect()
{
    _core = pw_context_connect(_context, nullptr, 0);
    if (!_core) {
        _scheduleReconnect();
        return;
    }
    static const pw_core_events events = [] {
        pw_core_events table = coreEvents;
        table.error = &PipeWireCallMicrophone::_onCoreError;
        return table;
    }();
    pw_core_add_listener(_core, &_coreHook, &events, this);

    static const pw_registry_events registryEvents = [] {
        pw_registry_events table{};
        table.version = PW_VERSION_REGISTRY_EVENTS;
        table.global = &PipeWireCallMicrophone::_onGlobal;
        table.global_remove = &PipeWireCallMicrophone::_onGlobalRemove;
        return table;
    }();
    _registry = pw_core_get_registry(_core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(_registry, &_registryHook, &registryEvents, this);
    _createSource();
}

void PipeWireCallMicrophone::_createSource()
{
    // A plain Audio/Source: WirePlumber 0.4 never sets up the ports of an Audio/Source/Virtual
    // node that a client makes, so nothing could record from it (and its linking stalls).
    static const pw_stream_events events = [] {
        pw_stream_events table{};
        table.version = PW_VERSION_STREAM_EVENTS;
        table.state_changed = [](void *self, pw_stream_state old, pw_stream_state state, const char *error) {
            _onSourceState(self, old, state, error);
        };
        table.process = &PipeWireCallMicrophone::_onSourceProcess;
        return table;
    }();
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Duplex",
        PW_KEY_MEDIA_ROLE, "Communication", PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, nodeName,
        PW_KEY_NODE_DESCRIPTION, "Blorptastic Microphone", PW_KEY_NODE_NICK, "Blorptastic Microphone",
        PW_KEY_DEVICE_ICON_NAME, "audio-input-microphone", PW_KEY_OBJECT_LINGER, "false", PW_KEY_NODE_LATENCY,
        latency, PW_KEY_AUDIO_CHANNELS, "1", SPA_KEY_AUDIO_POSITION, "MONO", nullptr);
    pw_properties_setf(props, ownDeviceProperty, "%d", int(::getpid()));
    _source = pw_stream_new(_core, "Blorptastic Microphone", props);
    pw_stream_add_listener(_source, &_sourceHook, &events, this);
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[] = {monoFormat(&builder)};
    pw_stream_connect(_source, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), params, 1);
}

void PipeWireCallMicrophone::_reconcileCapture()
{
    const QByteArray wanted = _enabled && _core && _include ? _wantedMicrophone() : QByteArray();
    if (_capture && _captureTarget != wanted) {
        spa_hook_remove(&_captureHook);
        pw_stream_destroy(_capture);
        _capture = nullptr;
        // A microphone that went away has nothing left to say in the call.
        _flushMicrophone.store(true, std::memory_order_release);
        if (wanted.isEmpty() && _include && _created) {
            _micLost = true;
            _emit(Event::MicrophoneLost);
        }
    }
    _captureTarget = wanted;
    if (_capture || wanted.isEmpty())
        return;
    if (_micLost) {
        _micLost = false;
        _emit(Event::MicrophoneBack);
    }
    static const pw_stream_events events = [] {
        pw_stream_events table{};
        table.version = PW_VERSION_STREAM_EVENTS;
        table.process = &PipeWireCallMicrophone::_onCaptureProcess;
        return table;
    }();
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
        PW_KEY_MEDIA_ROLE, "Communication", PW_KEY_NODE_NAME, "blorptastic_microphone_capture",
        PW_KEY_NODE_DESCRIPTION, "Microphone into the call", PW_KEY_OBJECT_LINGER, "false",
        PW_KEY_NODE_LATENCY, latency, PW_KEY_TARGET_OBJECT, wanted.constData(), nullptr);
    _capture = pw_stream_new(_core, "Microphone into the call", props);
    pw_stream_add_listener(_capture, &_captureHook, &events, this);
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[] = {monoFormat(&builder)};
    // Pinned to this microphone: when it goes, the capture is not moved to another input,
    // which could be our own (an echo loop).
    pw_stream_connect(_capture, PW_DIRECTION_INPUT, PW_ID_ANY,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_DONT_RECONNECT
            | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
}

QByteArray PipeWireCallMicrophone::_wantedMicrophone() const
{
    for (const auto &[id, node] : _nodes) {
        if (_input.isEmpty() ? node.name == _defaultSource
                             : node.description == _input || QString::fromUtf8(node.name) == _input)
            return node.name;
    }
    return {};
}

void PipeWireCallMicrophone::_teardown()
{
    if (_capture) {
        spa_hook_remove(&_captureHook);
        pw_stream_destroy(_capture);
        _capture = nullptr;
    }
    if (_source) {
        spa_hook_remove(&_sourceHook);
        pw_stream_destroy(_source);
        _source = nullptr;
    }
    if (_metadata) {
        spa_hook_remove(&_metadataHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(_metadata));
        _metadata = nullptr;
    }
    if (_registry) {
        spa_hook_remove(&_registryHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(_registry));
        _registry = nullptr;
    }
    if (_core) {
        spa_hook_remove(&_coreHook);
        pw_core_disconnect(_core);
        _core = nullptr;
    }
    const bool hadInputs = !_nodes.empty();
    _nodes.clear();
    _defaultSource.clear();
    _captureTarget.clear();
    _created = false;
    _micLost = false;
    _flushMicrophone.store(true, std::memory_order_release);
    if (hadInputs)
        _emit(Event::InputsChanged);
}

void PipeWireCallMicrophone::_scheduleReconnect()
{
    if (!_enabled)
        return;
    timespec value{0, retryNanoseconds};
    pw_loop_update_timer(pw_thread_loop_get_loop(_loop), _retry, &value, nullptr, false);
}

void PipeWireCallMicrophone::_onRetry(void *data, std::uint64_t)
{
    auto *self = static_cast<PipeWireCallMicrophone *>(data);
    self->_teardown();
    if (self->_enabled)
        self->_connect();
}

void PipeWireCallMicrophone::_onCoreError(void *data, std::uint32_t id, int, int res, const char *)
{
    // The server went away (or restarts): start over on a new connection.
    if (id == PW_ID_CORE && res == -EPIPE)
        static_cast<PipeWireCallMicrophone *>(data)->_scheduleReconnect();
}

void PipeWireCallMicrophone::_onGlobal(
    void *data, std::uint32_t id, std::uint32_t, const char *type, std::uint32_t, const spa_dict *props)
{
    auto *self = static_cast<PipeWireCallMicrophone *>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const char *mediaClass = lookup(props, PW_KEY_MEDIA_CLASS);
        const char *name = lookup(props, PW_KEY_NODE_NAME);
        // A device of ours (this copy's or another's) is never an input to choose: the
        // registry shows few of a node's properties, among them the node name we give ours.
        if (!mediaClass || !name || lookup(props, ownDeviceProperty) || std::strcmp(name, nodeName) == 0
            || (std::strcmp(mediaClass, "Audio/Source") != 0
                && std::strcmp(mediaClass, "Audio/Source/Virtual") != 0))
            return;
        const char *description = lookup(props, PW_KEY_NODE_DESCRIPTION);
        if (!description)
            description = lookup(props, PW_KEY_NODE_NICK);
        self->_nodes[id] = {name, QString::fromUtf8(description ? description : name)};
        self->_emit(Event::InputsChanged);
        self->_reconcileCapture();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && !self->_metadata) {
        const char *name = lookup(props, PW_KEY_METADATA_NAME);
        if (!name || std::strcmp(name, "default") != 0)
            return;
        static const pw_metadata_events events = [] {
            pw_metadata_events table{};
            table.version = PW_VERSION_METADATA_EVENTS;
            table.property = &PipeWireCallMicrophone::_onMetadata;
            return table;
        }();
        self->_metadata
            = static_cast<pw_metadata *>(pw_registry_bind(self->_registry, id, type, PW_VERSION_METADATA, 0));
        if (self->_metadata)
            pw_metadata_add_listener(self->_metadata, &self->_metadataHook, &events, self);
    }
}

void PipeWireCallMicrophone::_onGlobalRemove(void *data, std::uint32_t id)
{
    auto *self = static_cast<PipeWireCallMicrophone *>(data);
    if (self->_nodes.erase(id)) {
        self->_emit(Event::InputsChanged);
        self->_reconcileCapture();
    }
}

int PipeWireCallMicrophone::_onMetadata(
    void *data, std::uint32_t subject, const char *key, const char *, const char *value)
{
    auto *self = static_cast<PipeWireCallMicrophone *>(data);
    if (subject != PW_ID_CORE || (key && std::strcmp(key, "default.audio.source") != 0))
        return 0;
    // The value is JSON: {"name":"..."}; none when the default is cleared.
    static const QRegularExpression nameField(QStringLiteral("\"name\"\\s*:\\s*\"([^\"]*)\""));
    const QRegularExpressionMatch match = nameField.match(QString::fromUtf8(value ? value : ""));
    self->_defaultSource = match.hasMatch() ? match.captured(1).toUtf8() : QByteArray();
    self->_reconcileCapture();
    return 0;
}

void PipeWireCallMicrophone::_onSourceState(void *data, int, int state, const char *)
{
    auto *self = static_cast<PipeWireCallMicrophone *>(data);
    if (state == PW_STREAM_STATE_ERROR) {
        self->_scheduleReconnect();
        return;
    }
    if ((state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) && !self->_created) {
        self->_created = true;
        self->_emit(Event::Created);
        self->_reconcileCapture();
    }
}

void PipeWireCallMicrophone::_onCaptureProcess(void *data)
{
    auto *self = static_cast<PipeWireCallMicrophone *>(data);
    pw_buffer *buffer = pw_stream_dequeue_buffer(self->_capture);
    if (!buffer)
        return;
    const spa_data &block = buffer->buffer->datas[0];
    if (block.data && block.chunk) {
        const std::uint32_t offset = std::min(block.chunk->offset, block.maxsize);
        const std::uint32_t size = std::min(block.chunk->size, block.maxsize - offset);
        const std::size_t frames = size / sizeof(float);
        self->_microphone.write(
            reinterpret_cast<const float *>(static_cast<const std::uint8_t *>(block.data) + offset), frames);
        self->_captureBlock.store(frames, std::memory_order_relaxed);
    }
    pw_stream_queue_buffer(self->_capture, buffer);
}

void PipeWireCallMicrophone::_onSourceProcess(void *data)
{
    auto *self = static_cast<PipeWireCallMicrophone *>(data);
    pw_buffer *buffer = pw_stream_dequeue_buffer(self->_source);
    if (!buffer)
        return;
    spa_data &block = buffer->buffer->datas[0];
    if (!block.data) {
        pw_stream_queue_buffer(self->_source, buffer);
        return;
    }
    std::size_t frames = block.maxsize / sizeof(float);
    if (buffer->requested)
        frames = std::min<std::size_t>(frames, buffer->requested);
    auto *out = static_cast<float *>(block.data);
    std::fill(out, out + frames, 0.0f);

    SampleRing &ring = self->_microphone;
    if (self->_flushMicrophone.exchange(false, std::memory_order_acq_rel)) {
        ring.skip(SampleRing::capacity);
        self->_primed = false;
    }
    // The capture and the source may run in different cycles and block sizes: hold back one
    // block of the larger of the two to ride that out, and drop what piles up beyond a few, so
    // the delay stays bounded.
    const std::size_t cushion = std::max(frames, self->_captureBlock.load(std::memory_order_relaxed));
    const std::size_t available = ring.available();
    if (available > frames + 3 * cushion)
        ring.skip(available - frames - cushion);
    if (!self->_primed && ring.available() >= frames + cushion)
        self->_primed = true;
    if (self->_primed && ring.addTo(out, frames) < frames)
        self->_primed = false; // ran dry: wait for a cushion again
    if (self->_feed)
        self->_feed->render(out, frames);

    block.chunk->offset = 0;
    block.chunk->stride = sizeof(float);
    block.chunk->size = std::uint32_t(frames * sizeof(float));
    pw_stream_queue_buffer(self->_source, buffer);
}

void PipeWireCallMicrophone::_emit(Event event)
{
    if (_listener)
        _listener(event);
}

} // namespace blorp
