#pragma once

#include "core/audio/mix/spsc_queue.h"
#include "core/audio/pipewire/pipewire_connection.h"
#include "core/midi/midi_backend.h"

#include <spa/utils/hook.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

struct pw_filter;
struct pw_proxy;
struct spa_dict;
struct spa_io_position;
struct spa_source;

namespace blorp {

// MIDI on a PipeWire server: a node of our own, "Blorptastic", with a MIDI input that links
// itself to every MIDI output in the graph that is not ours (the controllers of PipeWire's
// MIDI bridge, any program's MIDI output), those that appear later too, and a MIDI output that
// links itself to the MIDI input of the same controller, for the lights of its pads.
//
// Everything happens on a PipeWireConnection of its own. The node is processed in
// PipeWire's real-time thread, which only moves messages through two lock-free queues: received
// ones go to the loop thread (woken by an event), which hands them on; lights come from the
// owner's thread. The node and its links do not linger: they go with the connection however the
// program ends. A lost server is reconnected every 100 ms.
class PipeWireMidi : public MidiBackend
{
public:
    static const char *const nodeName;

    PipeWireMidi(EventListener onEvent, ConnectedListener onConnected);
    ~PipeWireMidi() override;

    PipeWireMidi(const PipeWireMidi &) = delete;
    PipeWireMidi &operator=(const PipeWireMidi &) = delete;

    // Goes out at the node's next cycle; dropped when 256 are waiting.
    void send(const MidiEvent &event) override;
    int linkedSources() override;
    int linkedLights() override;

private:
    struct Port
    {
        std::uint32_t node = 0;
        bool output = false;
        std::string alias;
        std::string path;
    };

    void _connect();
    void _teardown();
    void _scheduleReconnect(long nanoseconds);
    void _reconcile();
    bool _pairs(std::uint32_t source, std::uint32_t input) const;
    void _link(std::uint32_t outputPort, std::uint32_t inputPort);
    void _setConnected(bool connected);

    void _onGlobal(std::uint32_t id, const char *type, const spa_dict *props);
    void _onGlobalRemove(std::uint32_t id);
    static void _onFilterState(void *self, int old, int state, const char *error);
    static void _onProcess(void *self, spa_io_position *position);
    static void _onRetry(void *self, std::uint64_t expirations);
    static void _onReceived(void *self, std::uint64_t count);

    EventListener _onEvent;
    ConnectedListener _onConnected;
    std::unique_ptr<PipeWireConnection> _connection;
    pw_filter *_filter = nullptr;
    void *_input = nullptr; // the filter's port data
    void *_output = nullptr;
    spa_source *_retry = nullptr;
    spa_source *_wake = nullptr; // the real-time side has received something
    spa_hook _filterHook{};
    bool _connected = false;

    // The loop thread's view of the graph.
    std::uint32_t _ourNode = 0xFFFFFFFF;
    std::map<std::uint32_t, Port> _ports; // MIDI ports by global id
    std::set<std::pair<std::uint32_t, std::uint32_t>> _existingLinks; // output port, input port
    std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy *> _links; // the links we made
    std::atomic<int> _sources{0};
    std::atomic<int> _lights{0};

    SpscQueue<std::array<std::uint8_t, 3>, 256> _outgoing; // owner → real-time
    SpscQueue<MidiEvent, 1024> _incoming; // real-time → loop
};

} // namespace blorp
