#include "core/audio/pipewire/pipewire_midi.h"

#include "core/audio/pipewire/output_latency.h"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/control/control.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <cerrno>
#include <cstring>

namespace blorp {

const char *const PipeWireMidi::nodeName = "Blorptastic";

namespace {

constexpr long reconnectNanoseconds = 100'000'000;
constexpr std::uint32_t invalidId = 0xFFFFFFFF;

using Lock = PipeWireConnection::Lock;

std::string lookup(const spa_dict *props, const char *key)
{
    const char *value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

std::uint32_t idOf(const spa_dict *props, const char *key)
{
    const std::string value = lookup(props, key);
    return value.empty() ? invalidId : std::uint32_t(std::strtoul(value.c_str(), nullptr, 10));
}

// "alsa:seq:default:client_24:capture_0" → "alsa:seq:default:client_24": one controller's ports.
std::string clientOfPath(const std::string &path)
{
    const std::size_t colon = path.rfind(':');
    return colon == std::string::npos ? std::string() : path.substr(0, colon);
}

// "Launchpad Mini:Launchpad Mini MIDI 1" → "Launchpad Mini": the device (or node) a port is of.
std::string clientOfAlias(const std::string &alias)
{
    return alias.substr(0, alias.find(':'));
}

} // namespace

PipeWireMidi::PipeWireMidi(EventListener onEvent, ConnectedListener onConnected)
    : _onEvent(std::move(onEvent))
    , _onConnected(std::move(onConnected))
    , _connection(std::make_unique<PipeWireConnection>("midi"))
{
    Lock lock(*_connection);
    _retry = pw_loop_add_timer(_connection->loop(), &PipeWireMidi::_onRetry, this);
    _wake = pw_loop_add_event(_connection->loop(), &PipeWireMidi::_onReceived, this);
    PipeWireConnection::Events events;
    events.global
        = [this](std::uint32_t id, const char *type, const spa_dict *props) { _onGlobal(id, type, props); };
    events.globalRemoved = [this](std::uint32_t id) { _onGlobalRemove(id); };
    // The server went away (or restarts): start over on a new connection.
    events.lost = [this] {
        _setConnected(false);
        _scheduleReconnect(reconnectNanoseconds);
    };
    _connection->setEvents(std::move(events));
    // Connecting happens on the loop thread: the caller never waits on the server.
    _scheduleReconnect(1);
}

PipeWireMidi::~PipeWireMidi()
{
    {
        Lock lock(*_connection);
        _onEvent = {};
        _onConnected = {};
        _connection->setEvents({});
        _teardown();
        pw_loop_destroy_source(_connection->loop(), _retry);
        pw_loop_destroy_source(_connection->loop(), _wake);
    }
    _connection.reset();
}

void PipeWireMidi::send(const MidiEvent &event)
{
    (void)_outgoing.push(event.encode());
}

int PipeWireMidi::linkedSources()
{
    return _sources;
}

int PipeWireMidi::linkedLights()
{
    return _lights;
}

void PipeWireMidi::_connect()
{
    if (!_connection->connect()) {
        _setConnected(false);
        // No server: look again now and then, for one that starts later.
        _scheduleReconnect(10 * reconnectNanoseconds);
        return;
    }
    static const pw_filter_events filterEvents = [] {
        pw_filter_events table{};
        table.version = PW_VERSION_FILTER_EVENTS;
        table.state_changed = [](void *self, pw_filter_state old, pw_filter_state state, const char *error) {
            _onFilterState(self, old, state, error);
        };
        table.process = &PipeWireMidi::_onProcess;
        return table;
    }();
    const QByteArray latency = OutputLatency::standard.toUtf8();
    pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Filter",
        PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, nodeName, PW_KEY_NODE_DESCRIPTION, "Blorptastic",
        PW_KEY_NODE_LATENCY, latency.constData(), PW_KEY_OBJECT_LINGER, "false", nullptr);
    _filter = pw_filter_new(_connection->core(), nodeName, props);
    pw_filter_add_listener(_filter, &_filterHook, &filterEvents, this);
    _input = pw_filter_add_port(_filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(int),
        pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, "input", nullptr), nullptr,
        0);
    _output = pw_filter_add_port(_filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(int),
        pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, "lights", nullptr), nullptr,
        0);
    if (pw_filter_connect(_filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
        _scheduleReconnect(reconnectNanoseconds);
        return;
    }
    _setConnected(true);
}

void PipeWireMidi::_teardown()
{
    for (const auto &[ports, proxy] : _links)
        pw_proxy_destroy(proxy);
    _links.clear();
    if (_filter) {
        spa_hook_remove(&_filterHook);
        pw_filter_destroy(_filter);
        _filter = nullptr;
        _input = _output = nullptr;
    }
    _connection->disconnect();
    _ports.clear();
    _existingLinks.clear();
    _ourNode = invalidId;
    _sources = 0;
    _lights = 0;
}

void PipeWireMidi::_scheduleReconnect(long nanoseconds)
{
    timespec value{nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000};
    pw_loop_update_timer(_connection->loop(), _retry, &value, nullptr, false);
}

void PipeWireMidi::_onRetry(void *data, std::uint64_t)
{
    auto *self = static_cast<PipeWireMidi *>(data);
    self->_teardown();
    self->_connect();
}

void PipeWireMidi::_onFilterState(void *data, int, int state, const char *)
{
    auto *self = static_cast<PipeWireMidi *>(data);
    if (state == PW_FILTER_STATE_ERROR) {
        self->_scheduleReconnect(reconnectNanoseconds);
        return;
    }
    if (state >= PW_FILTER_STATE_PAUSED && self->_ourNode == invalidId) {
        self->_ourNode = pw_filter_get_node_id(self->_filter);
        self->_reconcile();
    }
}

void PipeWireMidi::_onGlobal(std::uint32_t id, const char *type, const spa_dict *props)
{
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        if (lookup(props, PW_KEY_FORMAT_DSP).find("midi") == std::string::npos)
            return;
        Port port;
        port.node = idOf(props, PW_KEY_NODE_ID);
        port.output = lookup(props, PW_KEY_PORT_DIRECTION) == "out";
        port.alias = lookup(props, PW_KEY_PORT_ALIAS);
        port.path = lookup(props, PW_KEY_OBJECT_PATH);
        // The kernel's loopback client hands back whatever it is sent: lights would come back as
        // presses of the pad that plays, again and again. It is neither source nor controller.
        const std::string name = lookup(props, PW_KEY_PORT_NAME);
        for (const std::string &text : {port.alias, port.path, name}) {
            if (text.find("Midi Through") != std::string::npos
                || text.find("Midi-Through") != std::string::npos)
                return;
        }
        _ports[id] = port;
        _reconcile();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        _existingLinks.insert({idOf(props, PW_KEY_LINK_OUTPUT_PORT), idOf(props, PW_KEY_LINK_INPUT_PORT)});
    }
}

void PipeWireMidi::_onGlobalRemove(std::uint32_t id)
{
    if (_ports.erase(id) == 0)
        return;
    // Its links went with it on the server; our proxies for them are let go here.
    for (auto it = _links.begin(); it != _links.end();) {
        if (it->first.first == id || it->first.second == id) {
            pw_proxy_destroy(it->second);
            it = _links.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(_existingLinks, [id](const auto &link) { return link.first == id || link.second == id; });
    _reconcile();
}

bool PipeWireMidi::_pairs(std::uint32_t source, std::uint32_t input) const
{
    const Port &out = _ports.at(source);
    const Port &in = _ports.at(input);
    if (out.node != in.node)
        return false;
    // One node may carry many controllers (PipeWire's MIDI bridge): the same device, by its
    // sequencer client or its alias. A node of its own is one controller.
    if (!out.path.empty() && !in.path.empty())
        return clientOfPath(out.path) == clientOfPath(in.path);
    if (!out.alias.empty() && !in.alias.empty())
        return clientOfAlias(out.alias) == clientOfAlias(in.alias);
    return true;
}

void PipeWireMidi::_reconcile()
{
    if (!_connection->isConnected() || _ourNode == invalidId)
        return;
    std::uint32_t ourInput = invalidId;
    std::uint32_t ourOutput = invalidId;
    for (const auto &[id, port] : _ports) {
        if (port.node == _ourNode)
            (port.output ? ourOutput : ourInput) = id;
    }
    if (ourInput == invalidId || ourOutput == invalidId)
        return;
    for (const auto &[id, port] : _ports) {
        if (port.node == _ourNode || !port.output)
            continue;
        _link(id, ourInput);
        for (const auto &[inputId, input] : _ports) {
            if (input.node != _ourNode && !input.output && _pairs(id, inputId))
                _link(ourOutput, inputId);
        }
    }
    int sources = 0;
    int lights = 0;
    for (const auto &[ports, proxy] : _links)
        (ports.second == ourInput ? sources : lights) += 1;
    _sources = sources;
    _lights = lights;
}

void PipeWireMidi::_link(std::uint32_t outputPort, std::uint32_t inputPort)
{
    const std::pair<std::uint32_t, std::uint32_t> key{outputPort, inputPort};
    if (_links.contains(key) || _existingLinks.contains(key))
        return;
    const std::string out = std::to_string(outputPort);
    const std::string in = std::to_string(inputPort);
    const std::string outNode = std::to_string(_ports.at(outputPort).node);
    const std::string inNode = std::to_string(_ports.at(inputPort).node);
    pw_properties *props = pw_properties_new(PW_KEY_LINK_OUTPUT_NODE, outNode.c_str(),
        PW_KEY_LINK_OUTPUT_PORT, out.c_str(), PW_KEY_LINK_INPUT_NODE, inNode.c_str(), PW_KEY_LINK_INPUT_PORT,
        in.c_str(), PW_KEY_OBJECT_LINGER, "false", nullptr);
    auto *proxy = static_cast<pw_proxy *>(pw_core_create_object(
        _connection->core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (proxy)
        _links[key] = proxy;
}

void PipeWireMidi::_setConnected(bool connected)
{
    if (connected == _connected)
        return;
    _connected = connected;
    if (_onConnected)
        _onConnected(connected);
}

void PipeWireMidi::_onReceived(void *data, std::uint64_t)
{
    auto *self = static_cast<PipeWireMidi *>(data);
    while (const auto event = self->_incoming.pop()) {
        if (self->_onEvent)
            self->_onEvent(*event);
    }
}

// Real-time: no lock, allocation or wait; the loop thread is woken through its event.
void PipeWireMidi::_onProcess(void *data, spa_io_position *)
{
    auto *self = static_cast<PipeWireMidi *>(data);
    bool received = false;
    while (pw_buffer *buffer = pw_filter_dequeue_buffer(self->_input)) {
        spa_data *d = &buffer->buffer->datas[0];
        if (d->data && d->chunk) {
            auto *pod = static_cast<spa_pod *>(
                spa_pod_from_data(d->data, d->maxsize, d->chunk->offset, d->chunk->size));
            if (pod && spa_pod_is_sequence(pod)) {
                spa_pod_control *control = nullptr;
                SPA_POD_SEQUENCE_FOREACH(reinterpret_cast<spa_pod_sequence *>(pod), control)
                {
                    if (control->type != SPA_CONTROL_Midi)
                        continue;
                    const auto *bytes = static_cast<const std::uint8_t *>(SPA_POD_BODY(&control->value));
                    const auto event = MidiEvent::decode({bytes, SPA_POD_BODY_SIZE(&control->value)});
                    // A full queue (the loop thread stalled) drops the newest.
                    if (event && self->_incoming.push(*event))
                        received = true;
                }
            }
        }
        pw_filter_queue_buffer(self->_input, buffer);
    }
    if (received)
        pw_loop_signal_event(self->_connection->loop(), self->_wake);
    if (pw_buffer *buffer = pw_filter_dequeue_buffer(self->_output)) {
        spa_data *d = &buffer->buffer->datas[0];
        if (d->data && d->chunk) {
            spa_pod_builder builder{};
            spa_pod_builder_init(&builder, d->data, d->maxsize);
            spa_pod_frame frame{};
            spa_pod_builder_push_sequence(&builder, &frame, 0);
            // Each control takes 32 bytes with its header and padding; what does not fit waits.
            while (builder.state.offset + 64 <= d->maxsize) {
                const auto message = self->_outgoing.pop();
                if (!message)
                    break;
                spa_pod_builder_control(&builder, 0, SPA_CONTROL_Midi);
                spa_pod_builder_bytes(&builder, message->data(), std::uint32_t(message->size()));
            }
            spa_pod_builder_pop(&builder, &frame);
            d->chunk->offset = 0;
            d->chunk->size = builder.state.offset;
            d->chunk->stride = 1;
            d->chunk->flags = 0;
        }
        pw_filter_queue_buffer(self->_output, buffer);
    }
}

} // namespace blorp
