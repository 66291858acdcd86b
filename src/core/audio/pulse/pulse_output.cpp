#include "core/audio/pulse/pulse_output.h"

#include "core/audio/callmic/call_microphone_backend.h"
#include "core/audio/mix/mixer.h"
#include "core/audio/pulse/pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace blorp {

namespace {

constexpr std::size_t frameBytes = sizeof(float) * Mixer::channels;
// 256 frames (5.3 ms) in the server's buffer: the floor of a stream on this kind of server.
constexpr std::uint32_t bufferFrames = 256;

// A 5 ms buffer runs dry whenever the loop's thread waits behind others for the processor: it
// asks for real-time scheduling, as PipeWire's data thread does, or at least a high priority.
void raiseThisThread()
{
    sched_param param{};
    param.sched_priority = 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
        return;
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), -11);
}

} // namespace

PulseOutput::PulseOutput(std::unique_ptr<PulseConnection> connection)
    : _connection(std::move(connection))
{ }

std::unique_ptr<PulseOutput> PulseOutput::connect()
{
    std::unique_ptr<PulseOutput> output(new PulseOutput(std::make_unique<PulseConnection>("blorp-pulse")));
    PulseOutput *me = output.get();
    PulseConnection::Lock lock(*me->_connection);
    const bool opened = me->_connection->open([me](pa_context_state_t state) {
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            me->_lost = true;
            me->reportLost();
        }
    });
    if (!opened || me->_connection->waitReady() != ServerWait::Done || !me->_connection->isReady())
        return nullptr;
    return output;
}

PulseOutput::~PulseOutput()
{
    close();
    _connection.reset(); // its loop stops before the members its callbacks use go
}

std::vector<PulseOutput::Sink> PulseOutput::_sinks()
{
    if (!_connection->isReady())
        return {};
    struct Query
    {
        PulseConnection *connection;
        std::vector<Sink> sinks;
        bool done = false;
    };
    const auto query = std::make_shared<Query>(Query{_connection.get(), {}});
    const PulseOperation operation(
        pa_context_get_sink_info_list(
            _connection->context(),
            [](pa_context *, const pa_sink_info *info, int eol, void *user) {
                auto *q = static_cast<Query *>(user);
                if (eol != 0) {
                    q->done = true;
                    q->connection->signal();
                    return;
                }
                // The call microphone's mix (ours or another copy's) is no place to play to: what
                // goes there is heard by nobody but the call, twice.
                if (!pa_proplist_gets(info->proplist, ownDeviceProperty))
                    q->sinks.push_back({info->name, QString::fromUtf8(info->description)});
            },
            query.get()),
        query);
    _connection->waitFor([&] { return query->done || !operation.running(); });
    return query->done ? query->sinks : std::vector<Sink>{};
}

QStringList PulseOutput::devices()
{
    QStringList list;
    PulseConnection::Lock lock(*_connection);
    if (!_lost)
        for (const Sink &sink : _sinks())
            list << sink.description;
    return list;
}

void PulseOutput::start(Mixer &mixer, const QString &target)
{
    _mixer = &mixer;
    PulseConnection::Lock lock(*_connection);
    if (!_connection->isReady())
        throw std::runtime_error("the sound server went away");
    std::string device;
    if (!target.isEmpty()) {
        for (const Sink &sink : _sinks())
            if (sink.description == target)
                device = sink.name;
        if (device.empty())
            throw std::runtime_error("no such output");
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(Mixer::rate), std::uint8_t(Mixer::channels)};
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "game");
    _stream = pa_stream_new_with_proplist(_connection->context(), "Clips", &spec, nullptr, properties);
    pa_proplist_free(properties);
    if (!_stream)
        throw std::runtime_error("the sound server refused a stream");
    pa_stream_set_state_callback(
        _stream,
        [](pa_stream *stream, void *user) {
            auto *me = static_cast<PulseOutput *>(user);
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
                me->_lost = true;
                me->reportLost();
            }
            me->_connection->signal();
        },
        this);
    pa_stream_set_write_callback(
        _stream,
        [](pa_stream *, std::size_t bytes, void *user) { static_cast<PulseOutput *>(user)->_write(bytes); },
        this);
    // The server found the stream's buffer empty when it had to play: a dropout.
    pa_stream_set_underflow_callback(
        _stream,
        [](pa_stream *, void *user) {
            if (Mixer *playing = static_cast<PulseOutput *>(user)->_mixer)
                playing->noteDropout();
        },
        this);
    pa_buffer_attr buffer{};
    buffer.maxlength = std::uint32_t(-1);
    buffer.tlength = bufferFrames * frameBytes;
    buffer.prebuf = std::uint32_t(-1);
    buffer.minreq = bufferFrames / 2 * frameBytes;
    buffer.fragsize = std::uint32_t(-1);
    // A chosen output is kept (the engine follows it when it goes and comes back); on the system
    // default the server moves the stream whenever the desktop's default changes.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE
        | PA_STREAM_INTERPOLATE_TIMING | (device.empty() ? 0 : PA_STREAM_DONT_MOVE));
    if (pa_stream_connect_playback(
            _stream, device.empty() ? nullptr : device.c_str(), &buffer, flags, nullptr, nullptr)
        < 0)
        throw std::runtime_error("the sound server refused a stream");
    _started = true;
    const ServerWait settled = _connection->waitFor([this] {
        const pa_stream_state_t state = pa_stream_get_state(_stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (settled != ServerWait::Done || pa_stream_get_state(_stream) != PA_STREAM_READY)
        throw std::runtime_error("the stream did not start");
}

// On the loop's thread: the server wants more of the mix.
void PulseOutput::_write(std::size_t bytes)
{
    if (!_raised) {
        _raised = true;
        raiseThisThread();
    }
    while (bytes >= frameBytes) {
        void *data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(_stream, &data, &size) < 0 || !data)
            return;
        const std::size_t frames = size / frameBytes;
        if (frames == 0) {
            pa_stream_cancel_write(_stream);
            return;
        }
        _mixer->render(static_cast<float *>(data), int(frames));
        if (pa_stream_write(_stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= frames * frameBytes;
    }
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(_stream, &latency, &negative) == 0)
        _mixer->setOutputDelay(negative ? 0 : std::int64_t(latency * Mixer::rate / 1'000'000));
}

void PulseOutput::close()
{
    PulseConnection::Lock lock(*_connection);
    if (_stream) {
        pa_stream_set_write_callback(_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(_stream, nullptr, nullptr);
        pa_stream_set_state_callback(_stream, nullptr, nullptr);
        if (_started)
            pa_stream_disconnect(_stream);
        pa_stream_unref(_stream);
        _stream = nullptr;
    }
    _connection->close();
}

QString PulseOutput::current()
{
    QString description;
    PulseConnection::Lock lock(*_connection);
    if (_stream && !_lost && pa_stream_get_state(_stream) == PA_STREAM_READY) {
        const char *name = pa_stream_get_device_name(_stream);
        for (const Sink &sink : _sinks())
            if (name && sink.name == name)
                description = sink.description;
    }
    return description;
}

bool PulseOutput::connected()
{
    return !_lost;
}

void PulseOutput::setActive(bool active)
{
    PulseConnection::Lock lock(*_connection);
    if (_stream && !_lost)
        if (pa_operation *operation = pa_stream_cork(_stream, active ? 0 : 1, nullptr, nullptr))
            pa_operation_unref(operation);
}

} // namespace blorp
