#include "core/audio/pipewire/pipewire_output.h"

#include "core/audio/callmic/call_microphone_backend.h"
#include "core/audio/mix/mixer.h"
#include "core/audio/pipewire/output_latency.h"
#include "core/audio/pipewire/pipewire_socket.h"
#include "core/preferences.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace blorp {

namespace {
constexpr std::uint32_t frameBytes = sizeof(float) * Mixer::channels;
// How long a new stream may take to be linked to an output before it counts as failed.
constexpr int linkSeconds = 2;
} // namespace

struct PipeWireEvents
{
    static void global(
        void *data, std::uint32_t id, std::uint32_t, const char *type, std::uint32_t, const spa_dict *props)
    {
        auto *me = static_cast<PipeWireOutput *>(data);
        if (!props)
            return;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            const char *mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
            // The call microphone's devices (ours or another copy's) are no place to play to.
            if (!mediaClass || std::strcmp(mediaClass, "Audio/Sink") != 0
                || spa_dict_lookup(props, ownDeviceProperty))
                return;
            const char *name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
            const char *description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
            if (!description)
                description = spa_dict_lookup(props, PW_KEY_NODE_NICK);
            if (!name)
                return;
            me->_sinks[id] = {name, QString::fromUtf8(description ? description : name)};
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            const char *from = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
            const char *to = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
            if (!from || !to)
                return;
            const PipeWireOutput::Link link{
                std::uint32_t(std::strtoul(from, nullptr, 10)), std::uint32_t(std::strtoul(to, nullptr, 10))};
            me->_links[id] = link;
            if (me->_stream && link.from == pw_stream_get_node_id(me->_stream) && me->_sinks.count(link.to)) {
                me->_playingOn = link.to;
                pw_thread_loop_signal(me->_loop, false);
            }
        }
    }

    static void globalRemove(void *data, std::uint32_t id)
    {
        auto *me = static_cast<PipeWireOutput *>(data);
        if (me->_sinks.erase(id) && id == me->_playingOn) {
            me->_lost = true;
            pw_thread_loop_signal(me->_loop, false);
        }
        me->_links.erase(id);
    }

    static void coreDone(void *data, std::uint32_t id, int seq)
    {
        auto *me = static_cast<PipeWireOutput *>(data);
        if (id == PW_ID_CORE && seq == me->_syncSeq) {
            me->_synced = true;
            pw_thread_loop_signal(me->_loop, false);
        }
    }

    static void coreError(void *data, std::uint32_t id, int, int res, const char *)
    {
        auto *me = static_cast<PipeWireOutput *>(data);
        if (id == PW_ID_CORE && res == -EPIPE) { // the daemon went away
            me->_lost = true;
            pw_thread_loop_signal(me->_loop, false);
        }
    }

    static void streamState(void *data, pw_stream_state, pw_stream_state state, const char *)
    {
        auto *me = static_cast<PipeWireOutput *>(data);
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
            me->_lost = true;
        pw_thread_loop_signal(me->_loop, false);
    }

    static void process(void *data) { static_cast<PipeWireOutput *>(data)->_process(); }
};

namespace {

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = PipeWireEvents::coreDone;
    events.error = PipeWireEvents::coreError;
    return events;
}();

const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = PipeWireEvents::global;
    events.global_remove = PipeWireEvents::globalRemove;
    return events;
}();

const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = PipeWireEvents::streamState;
    events.process = PipeWireEvents::process;
    return events;
}();

} // namespace

PipeWireOutput::PipeWireOutput()
    : _playingOn(SPA_ID_INVALID)
{ }

std::string PipeWireOutput::latency()
{
    const std::unique_ptr<QSettings> settings = Preferences::open();
    return OutputLatency::read(settings.get()).toStdString();
}

template <typename Done> bool PipeWireOutput::_waitFor(Done done, int seconds)
{
    timespec deadline{};
    pw_thread_loop_get_time(_loop, &deadline, std::int64_t(seconds) * SPA_NSEC_PER_SEC);
    while (!done())
        if (pw_thread_loop_timed_wait_full(_loop, &deadline) != 0)
            return done();
    return true;
}

std::unique_ptr<PipeWireOutput> PipeWireOutput::connect()
{
    if (!pipeWireSocketMayExist())
        return nullptr;
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    std::unique_ptr<PipeWireOutput> output(new PipeWireOutput());
    PipeWireOutput *me = output.get();
    me->_loop = pw_thread_loop_new("blorp-pipewire", nullptr);
    if (!me->_loop)
        return nullptr;
    // client-rt.conf: the data thread runs with real-time priority where the system allows.
    me->_context = pw_context_new(pw_thread_loop_get_loop(me->_loop),
        pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!me->_context || pw_thread_loop_start(me->_loop) < 0)
        return nullptr;
    pw_thread_loop_lock(me->_loop);
    me->_core = pw_context_connect(me->_context,
        pw_properties_new(
            PW_KEY_APP_NAME, "Blorptastic", PW_KEY_APP_ID, "app.blorptastic.Blorptastic", nullptr),
        0);
    if (!me->_core) {
        pw_thread_loop_unlock(me->_loop);
        return nullptr;
    }
    pw_core_add_listener(me->_core, &me->_coreListener, &coreEvents, me);
    me->_registry = pw_core_get_registry(me->_core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(me->_registry, &me->_registryListener, &registryEvents, me);
    me->_syncSeq = pw_core_sync(me->_core, PW_ID_CORE, 0);
    const bool synced = me->_waitFor([me] { return me->_synced || me->_lost; }, 2) && !me->_lost;
    pw_thread_loop_unlock(me->_loop);
    if (!synced)
        return nullptr;
    return output;
}

PipeWireOutput::~PipeWireOutput()
{
    close();
    if (_loop)
        pw_thread_loop_stop(_loop);
    if (_registry)
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(_registry));
    if (_core)
        pw_core_disconnect(_core);
    if (_context)
        pw_context_destroy(_context);
    if (_loop)
        pw_thread_loop_destroy(_loop);
}

QStringList PipeWireOutput::devices()
{
    QStringList list;
    pw_thread_loop_lock(_loop);
    if (!_lost)
        for (const auto &[id, sink] : _sinks)
            list << sink.description;
    pw_thread_loop_unlock(_loop);
    return list;
}

void PipeWireOutput::start(Mixer &mixer, const QString &target)
{
    _mixer = &mixer;
    pw_thread_loop_lock(_loop);
    std::string targetName;
    if (!target.isEmpty()) {
        for (const auto &[id, sink] : _sinks)
            if (sink.description == target)
                targetName = sink.name;
        if (targetName.empty()) {
            pw_thread_loop_unlock(_loop);
            throw std::runtime_error("no such output");
        }
    }
    const std::string nodeLatency = latency();
    pw_properties *properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
        "Playback", PW_KEY_MEDIA_ROLE, "Game", PW_KEY_NODE_NAME, "blorptastic", PW_KEY_NODE_DESCRIPTION,
        "Blorptastic", PW_KEY_NODE_LATENCY, nodeLatency.c_str(), nullptr);
    // A chosen output is kept (the engine follows it when it goes and comes back); the system
    // default has no target, and the session manager moves the stream whenever the desktop's
    // default changes.
    if (!targetName.empty()) {
        pw_properties_set(properties, PW_KEY_TARGET_OBJECT, targetName.c_str());
        pw_properties_set(properties, PW_KEY_NODE_DONT_RECONNECT, "true");
    }
    _stream = pw_stream_new(_core, "Clips", properties);
    if (!_stream) {
        pw_thread_loop_unlock(_loop);
        throw std::runtime_error("PipeWire refused a stream");
    }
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
        | PW_STREAM_FLAG_RT_PROCESS | (targetName.empty() ? 0 : PW_STREAM_FLAG_DONT_RECONNECT));
    if (pw_stream_connect(_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        pw_thread_loop_unlock(_loop);
        throw std::runtime_error("PipeWire refused a stream");
    }
    // Playing once the session manager has linked it to an output.
    const bool linked = _waitFor([this] { return _playingOn != SPA_ID_INVALID || _lost; }, linkSeconds);
    const bool ok = linked && !_lost;
    pw_thread_loop_unlock(_loop);
    if (!ok)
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
    }
    pw_stream_queue_buffer(_stream, buffer);
}

void PipeWireOutput::close()
{
    if (!_loop)
        return;
    pw_thread_loop_lock(_loop);
    if (_stream) {
        pw_stream_disconnect(_stream);
        pw_stream_destroy(_stream);
        _stream = nullptr;
    }
    pw_thread_loop_unlock(_loop);
}

QString PipeWireOutput::current()
{
    QString description;
    pw_thread_loop_lock(_loop);
    if (!_lost)
        if (const auto it = _sinks.find(_playingOn); it != _sinks.end())
            description = it->second.description;
    pw_thread_loop_unlock(_loop);
    return description;
}

bool PipeWireOutput::connected()
{
    return !_lost;
}

void PipeWireOutput::setActive(bool active)
{
    pw_thread_loop_lock(_loop);
    if (_stream)
        pw_stream_set_active(_stream, active);
    pw_thread_loop_unlock(_loop);
}

} // namespace blorp
