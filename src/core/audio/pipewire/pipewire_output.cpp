#include "core/audio/pipewire/pipewire_output.h"

#include "core/audio/mix/mixer.h"
#include "core/audio/pipewire/output_latency.h"
#include "core/audio/pipewire/pipewire_connection.h"
#include "core/audio/pipewire/pipewire_socket.h"
#include "core/preferences.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <stdexcept>

namespace blorp {

namespace {
constexpr std::uint32_t frameBytes = sizeof(float) * Mixer::channels;
// How long a new stream may take to be linked to an output before it counts as failed.
constexpr std::chrono::milliseconds linkPatience{2000};
} // namespace

struct PipeWireOutputEvents
{
    static void streamState(void *data, pw_stream_state, pw_stream_state state, const char *)
    {
        auto *me = static_cast<PipeWireOutput *>(data);
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
            me->_lost = true;
            me->reportLost();
        }
        me->_connection->signal();
    }

    static void process(void *data) { static_cast<PipeWireOutput *>(data)->_process(); }
};

namespace {

const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = PipeWireOutputEvents::streamState;
    events.process = PipeWireOutputEvents::process;
    return events;
}();

} // namespace

PipeWireOutput::PipeWireOutput(std::unique_ptr<PipeWireConnection> connection)
    : _connection(std::move(connection))
    , _playingOn(SPA_ID_INVALID)
{ }

std::string PipeWireOutput::latency()
{
    const std::unique_ptr<QSettings> settings = Preferences::open();
    return OutputLatency::read(settings.get()).toStdString();
}

bool PipeWireOutput::_isSink(std::uint32_t id) const
{
    const auto it = _connection->nodes().find(id);
    return it != _connection->nodes().end() && it->second.mediaClass == "Audio/Sink";
}

void PipeWireOutput::_onGlobal(std::uint32_t id, const char *type, const spa_dict *props)
{
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 || !props)
        return;
    const char *from = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
    const char *to = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
    if (!from || !to)
        return;
    const Link link{
        std::uint32_t(std::strtoul(from, nullptr, 10)), std::uint32_t(std::strtoul(to, nullptr, 10))};
    _links[id] = link;
    if (_stream && link.from == pw_stream_get_node_id(_stream) && _isSink(link.to)) {
        _playingOn = link.to;
        _connection->signal();
    }
}

void PipeWireOutput::_onNodeRemoved(std::uint32_t id)
{
    if (id == _playingOn) {
        _lost = true;
        reportLost();
        _connection->signal();
    }
}

std::unique_ptr<PipeWireOutput> PipeWireOutput::connect()
{
    if (!pipeWireSocketMayExist())
        return nullptr;
    auto connection = std::make_unique<PipeWireConnection>("blorp-pipewire");
    if (!connection->valid())
        return nullptr;
    std::unique_ptr<PipeWireOutput> output(new PipeWireOutput(std::move(connection)));
    PipeWireOutput *me = output.get();
    PipeWireConnection::Lock lock(*me->_connection);
    PipeWireConnection::Events events;
    events.global
        = [me](std::uint32_t id, const char *type, const spa_dict *props) { me->_onGlobal(id, type, props); };
    events.globalRemoved = [me](std::uint32_t id) { me->_links.erase(id); };
    events.nodeRemoved = [me](std::uint32_t id, const PipeWireConnection::Node &) { me->_onNodeRemoved(id); };
    events.lost = [me] {
        me->_lost = true;
        me->reportLost();
    };
    me->_connection->setEvents(std::move(events));
    if (!me->_connection->connect() || me->_connection->sync() != ServerWait::Done || me->_connection->lost())
        return nullptr;
    return output;
}

PipeWireOutput::~PipeWireOutput()
{
    close();
    _connection.reset(); // its loop stops before the members its events use go
}

QStringList PipeWireOutput::devices()
{
    QStringList list;
    PipeWireConnection::Lock lock(*_connection);
    if (!_lost)
        for (const auto &[id, node] : _connection->nodes())
            if (node.mediaClass == "Audio/Sink")
                list << node.description;
    return list;
}

void PipeWireOutput::start(Mixer &mixer, const QString &target)
{
    _mixer = &mixer;
    PipeWireConnection::Lock lock(*_connection);
    std::string targetName;
    if (!target.isEmpty()) {
        for (const auto &[id, node] : _connection->nodes())
            if (node.mediaClass == "Audio/Sink" && node.description == target)
                targetName = node.name;
        if (targetName.empty())
            throw std::runtime_error("no such output");
    }
    const std::string nodeLatency = latency();
    pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
        "Playback", PW_KEY_MEDIA_ROLE, "Game", PW_KEY_NODE_NAME, "blorptastic", PW_KEY_NODE_DESCRIPTION,
        "Blorptastic", PW_KEY_NODE_LATENCY, nodeLatency.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    if (!targetName.empty())
        pw_properties_set(properties, PW_KEY_TARGET_OBJECT, targetName.c_str());
    _stream = pw_stream_new(_connection->core(), "Clips", properties);
    if (!_stream)
        throw std::runtime_error("PipeWire refused a stream");
    pw_stream_add_listener(_stream, &_streamListener, &streamEvents, this);

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = Mixer::rate;
    info.channels = Mixer::channels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod *params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
        | PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_DONT_RECONNECT);
    if (pw_stream_connect(_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0)
        throw std::runtime_error("PipeWire refused a stream");
    // Playing once the session manager has linked it to an output.
    const ServerWait linked
        = _connection->waitFor([this] { return _playingOn != SPA_ID_INVALID || _lost; }, linkPatience);
    if (linked != ServerWait::Done || _lost)
        throw std::runtime_error("PipeWire did not link the stream to an output");
}

// On PipeWire's data thread, once per graph cycle.
void PipeWireOutput::_process()
{
    pw_buffer *buffer = pw_stream_dequeue_buffer(_stream);
    if (!buffer)
        return;
    spa_data &data = buffer->buffer->datas[0];
    if (!data.data) {
        pw_stream_queue_buffer(_stream, buffer);
        return;
    }
    std::uint32_t frames = data.maxsize / frameBytes;
    if (buffer->requested > 0 && buffer->requested < frames)
        frames = std::uint32_t(buffer->requested);
    _mixer->render(static_cast<float *>(data.data), int(frames));
    data.chunk->offset = 0;
    data.chunk->stride = frameBytes;
    data.chunk->size = frames * frameBytes;
    pw_time time{};
    if (pw_stream_get_time_n(_stream, &time, sizeof time) == 0 && time.rate.denom > 0) {
        const std::int64_t device
            = time.delay * std::int64_t(time.rate.num) * Mixer::rate / std::int64_t(time.rate.denom);
        _mixer->setOutputDelay(device + std::int64_t(time.queued / frameBytes) + frames);
        // The graph's clock skipped cycles since the last one (an xrun): a dropout. Not counted
        // across a rest, when no cycle is ours.
        const std::uint64_t span = std::uint64_t(frames) * std::uint64_t(time.rate.denom)
            / std::uint64_t(Mixer::rate * time.rate.num);
        if (!_resumed.exchange(false, std::memory_order_acq_rel) && _lastTicks != 0
            && time.ticks > _lastTicks + 2 * std::max(span, _lastSpan))
            _mixer->noteDropout();
        _lastTicks = time.ticks;
        _lastSpan = span;
    }
    pw_stream_queue_buffer(_stream, buffer);
}

void PipeWireOutput::close()
{
    PipeWireConnection::Lock lock(*_connection);
    if (_stream) {
        spa_hook_remove(&_streamListener);
        pw_stream_disconnect(_stream);
        pw_stream_destroy(_stream);
        _stream = nullptr;
    }
}

QString PipeWireOutput::current()
{
    PipeWireConnection::Lock lock(*_connection);
    if (!_lost && _isSink(_playingOn))
        return _connection->nodes().at(_playingOn).description;
    return {};
}

bool PipeWireOutput::connected()
{
    return !_lost;
}

void PipeWireOutput::setActive(bool active)
{
    PipeWireConnection::Lock lock(*_connection);
    if (active)
        _resumed.store(true, std::memory_order_release);
    if (_stream)
        pw_stream_set_active(_stream, active);
}

} // namespace blorp
