#pragma once

#include "core/audio/output/server_wait.h"

#include <QString>

#include <spa/utils/hook.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_registry;
struct pw_thread_loop;
struct spa_dict;

namespace blorp {

// One client of the PipeWire daemon: a thread loop of its own, a context with the real-time
// client configuration (so the streams' data threads may run with real-time priority), and,
// while connected, the core, the registry and a directory of the nodes it announces. Everything
// but the constructor, the destructor and lost() is used with the loop locked (Lock); the
// events come on the loop's thread, locked too.
class PipeWireConnection
{
public:
    struct Node
    {
        std::string name;
        QString description; // the node's description, else its nick, else its name
        std::string mediaClass;
    };
    // What the connection reports; any of them may be left empty.
    struct Events
    {
        std::function<void(std::uint32_t id, const Node &node)> nodeAdded;
        std::function<void(std::uint32_t id, const Node &node)> nodeRemoved; // already out of nodes()
        // Every other object of the registry (links, metadata, …), and its going.
        std::function<void(std::uint32_t id, const char *type, const spa_dict *props)> global;
        std::function<void(std::uint32_t id)> globalRemoved;
        std::function<void()> lost; // the daemon went away; the connection is of no more use
    };

    // Holds the loop's lock for its scope.
    class Lock
    {
    public:
        explicit Lock(PipeWireConnection &connection);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pw_thread_loop *_loop;
    };

    // `threadName` names the loop's thread. The loop runs from here on; valid() says whether
    // PipeWire gave us a loop and a context at all.
    explicit PipeWireConnection(const char *threadName);
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection &) = delete;
    PipeWireConnection &operator=(const PipeWireConnection &) = delete;

    bool valid() const { return _context != nullptr; }
    void setEvents(Events events) { _events = std::move(events); }

    // Connects the core (named as this application) and its registry; false when no daemon
    // answers. Does not wait: the registry's objects arrive as events (see sync()).
    bool connect();
    // Drops the core, the registry and the node directory; the loop and context stay.
    void disconnect();
    bool isConnected() const { return _core != nullptr; }
    // Waits until the daemon has answered everything asked before (the registry's first
    // objects among them), or it is lost, or `patience` passes.
    ServerWait sync(std::chrono::milliseconds patience = serverPatience);
    // Waits until `done()` holds or `patience` passes. Wakes when signal() is called.
    ServerWait waitFor(
        const std::function<bool()> &done, std::chrono::milliseconds patience = serverPatience);
    // Wakes a waitFor() to look at its condition again.
    void signal();
    // Whether the daemon went away (the core's connection broke). Any thread.
    bool lost() const { return _lost.load(std::memory_order_acquire); }

    pw_core *core() const { return _core; }
    pw_registry *registry() const { return _registry; }
    pw_loop *loop() const;
    const std::map<std::uint32_t, Node> &nodes() const { return _nodes; }

    // Whether a PipeWire daemon answers here, without keeping a connection.
    static bool serverAnswers();

private:
    friend struct PipeWireConnectionEvents; // the C callbacks

    pw_thread_loop *_threadLoop = nullptr;
    pw_context *_context = nullptr;
    pw_core *_core = nullptr;
    pw_registry *_registry = nullptr;
    spa_hook _coreHook{};
    spa_hook _registryHook{};
    Events _events;
    std::map<std::uint32_t, Node> _nodes;
    int _syncSeq = -1;
    bool _synced = false;
    std::atomic<bool> _lost{false};
};

} // namespace blorp
