#include "core/audio/pipewire/pipewire_call_microphone.h"

#include "core/audio/pipewire/output_latency.h"

#include "core/audio/mix/call_feed.h"
#include "core/audio/pipewire/pipewire_connection.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace blorp {

const char *const PipeWireCallMicrophone::nodeName = "blorptastic_microphone";

namespace {

// A small quantum, as the output asks for by default.
const QByteArray latency = OutputLatency::standard.toUtf8();
constexpr long retryNanoseconds = 100'000'000;

using Lock = PipeWireConnection::Lock;

// What may go into the call: a source or a virtual one, never our own.
bool isInput(const PipeWireConnection::Node &node)
{
    return node.name != PipeWireCallMicrophone::nodeName
        && (node.mediaClass == "Audio/Source" || node.mediaClass == "Audio/Source/Virtual");
}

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

} // namespace

PipeWireCallMicrophone::PipeWireCallMicrophone(CallFeed *feed)
    : _feed(feed)
    , _connection(std::make_unique<PipeWireConnection>("call microphone"))
{
    Lock lock(*_connection);
    _retry = pw_loop_add_timer(_connection->loop(), &PipeWireCallMicrophone::_onRetry, this);
    PipeWireConnection::Events events;
    events.nodeAdded = [this](std::uint32_t, const PipeWireConnection::Node &node) {
        if (isInput(node))
            _onInputsChanged();
    };
    events.nodeRemoved = [this](std::uint32_t, const PipeWireConnection::Node &node) {
        if (isInput(node))
            _onInputsChanged();
    };
    events.global
        = [this](std::uint32_t id, const char *type, const spa_dict *props) { _onGlobal(id, type, props); };
    // The server went away (or restarts): start over on a new connection.
    events.lost = [this] { _scheduleReconnect(); };
    _connection->setEvents(std::move(events));
}

PipeWireCallMicrophone::~PipeWireCallMicrophone()
{
    {
        Lock lock(*_connection);
        _enabled = false;
        _listener = {};
        _connection->setEvents({});
        _teardown();
        pw_loop_destroy_source(_connection->loop(), _retry);
    }
    _connection.reset();
}

bool PipeWireCallMicrophone::serverAnswers()
{
    return PipeWireConnection::serverAnswers();
}

void PipeWireCallMicrophone::enable()
{
    Lock lock(*_connection);
    if (_enabled)
        return;
    _enabled = true;
    if (!_connection->isConnected())
        _connect();
}

void PipeWireCallMicrophone::disable()
{
    Lock lock(*_connection);
    _enabled = false;
    // Our nodes go with the connection.
    _teardown();
}

void PipeWireCallMicrophone::setIncludeMicrophone(bool include)
{
    Lock lock(*_connection);
    _include = include;
    _micLost = false;
    _reconcileCapture();
}

void PipeWireCallMicrophone::setInput(const QString &name)
{
    Lock lock(*_connection);
    _input = name;
    _micLost = false;
    _reconcileCapture();
}

QStringList PipeWireCallMicrophone::inputs()
{
    Lock lock(*_connection);
    QStringList names;
    for (const auto &[id, node] : _connection->nodes())
        if (isInput(node))
            names << node.description;
    return names;
}

bool PipeWireCallMicrophone::isCreated()
{
    Lock lock(*_connection);
    return _created;
}

void PipeWireCallMicrophone::setListener(Listener listener)
{
    Lock lock(*_connection);
    _listener = std::move(listener);
}

void PipeWireCallMicrophone::_connect()
{
    if (!_connection->connect()) {
        _scheduleReconnect();
        return;
    }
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
        latency.constData(), PW_KEY_AUDIO_CHANNELS, "1", SPA_KEY_AUDIO_POSITION, "MONO", nullptr);
    _source = pw_stream_new(_connection->core(), "Blorptastic Microphone", props);
    pw_stream_add_listener(_source, &_sourceHook, &events, this);
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[] = {monoFormat(&builder)};
    pw_stream_connect(_source, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), params, 1);
}

void PipeWireCallMicrophone::_reconcileCapture()
{
    const QByteArray wanted
        = _enabled && _connection->isConnected() && _include ? _wantedMicrophone() : QByteArray();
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
        PW_KEY_NODE_LATENCY, latency.constData(), PW_KEY_TARGET_OBJECT, wanted.constData(), nullptr);
    _capture = pw_stream_new(_connection->core(), "Microphone into the call", props);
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
    // Following the desktop's default: while the default is none of the real inputs (our own
    // source becomes it when the only microphone goes, and the session manager may keep it so
    // once the microphone is back), the call carries the first real input the graph lists.
    QByteArray fallback;
    for (const auto &[id, node] : _connection->nodes()) {
        QByteArray name = QByteArray::fromStdString(node.name);
        if (!isInput(node))
            continue;
        if (_input.isEmpty() ? name == _defaultSource
                             : node.description == _input || QString::fromUtf8(name) == _input)
            return name;
        if (_input.isEmpty() && fallback.isEmpty())
            fallback = name;
    }
    return fallback;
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
    bool hadInputs = false;
    for (const auto &[id, node] : _connection->nodes())
        hadInputs = hadInputs || isInput(node);
    _connection->disconnect();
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
    pw_loop_update_timer(_connection->loop(), _retry, &value, nullptr, false);
}

void PipeWireCallMicrophone::_onRetry(void *data, std::uint64_t)
{
    auto *self = static_cast<PipeWireCallMicrophone *>(data);
    self->_teardown();
    if (self->_enabled)
        self->_connect();
}

void PipeWireCallMicrophone::_onInputsChanged()
{
    _emit(Event::InputsChanged);
    _reconcileCapture();
}

void PipeWireCallMicrophone::_onGlobal(std::uint32_t id, const char *type, const spa_dict *props)
{
    if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 || _metadata)
        return;
    const char *name = lookup(props, PW_KEY_METADATA_NAME);
    if (!name || std::strcmp(name, "default") != 0)
        return;
    static const pw_metadata_events events = [] {
        pw_metadata_events table{};
        table.version = PW_VERSION_METADATA_EVENTS;
        table.property = &PipeWireCallMicrophone::_onMetadata;
        return table;
    }();
    _metadata = static_cast<pw_metadata *>(
        pw_registry_bind(_connection->registry(), id, type, PW_VERSION_METADATA, 0));
    if (_metadata)
        pw_metadata_add_listener(_metadata, &_metadataHook, &events, this);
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
