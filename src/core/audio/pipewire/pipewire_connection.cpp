#include "core/audio/pipewire/pipewire_connection.h"

#include "core/app_identity.h"
#include "core/audio/pipewire/pipewire_socket.h"
#include "core/version.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace blorp {

namespace {

const char *lookup(const spa_dict *props, const char *key)
{
    return props ? spa_dict_lookup(props, key) : nullptr;
}

} // namespace

struct PipeWireConnectionEvents
{
    static void global(
        void *data, std::uint32_t id, std::uint32_t, const char *type, std::uint32_t, const spa_dict *props)
    {
        auto *me = static_cast<PipeWireConnection *>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            const char *name = lookup(props, PW_KEY_NODE_NAME);
            if (!name)
                return;
            const char *description = lookup(props, PW_KEY_NODE_DESCRIPTION);
            if (!description)
                description = lookup(props, PW_KEY_NODE_NICK);
            const char *mediaClass = lookup(props, PW_KEY_MEDIA_CLASS);
            const auto &[it, added] = me->_nodes.insert_or_assign(id,
                PipeWireConnection::Node{
                    name, QString::fromUtf8(description ? description : name), mediaClass ? mediaClass : ""});
            if (me->_events.nodeAdded)
                me->_events.nodeAdded(id, it->second);
            return;
        }
        if (me->_events.global)
            me->_events.global(id, type, props);
    }

    static void globalRemove(void *data, std::uint32_t id)
    {
        auto *me = static_cast<PipeWireConnection *>(data);
        if (const auto it = me->_nodes.find(id); it != me->_nodes.end()) {
            const PipeWireConnection::Node node = std::move(it->second);
            me->_nodes.erase(it);
            if (me->_events.nodeRemoved)
                me->_events.nodeRemoved(id, node);
            return;
        }
        if (me->_events.globalRemoved)
            me->_events.globalRemoved(id);
    }

    static void coreDone(void *data, std::uint32_t id, int seq)
    {
        auto *me = static_cast<PipeWireConnection *>(data);
        if (id == PW_ID_CORE && seq == me->_syncSeq) {
            me->_synced = true;
            pw_thread_loop_signal(me->_threadLoop, false);
        }
    }

    static void coreError(void *data, std::uint32_t id, int, int res, const char *)
    {
        auto *me = static_cast<PipeWireConnection *>(data);
        if (id != PW_ID_CORE || res != -EPIPE) // only a broken connection ends it
            return;
        me->_lost.store(true, std::memory_order_release);
        pw_thread_loop_signal(me->_threadLoop, false);
        if (me->_events.lost)
            me->_events.lost();
    }
};

namespace {

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = PipeWireConnectionEvents::coreDone;
    events.error = PipeWireConnectionEvents::coreError;
    return events;
}();

const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = PipeWireConnectionEvents::global;
    events.global_remove = PipeWireConnectionEvents::globalRemove;
    return events;
}();

} // namespace

PipeWireConnection::Lock::Lock(PipeWireConnection &connection)
    : _loop(connection._threadLoop)
{
    pw_thread_loop_lock(_loop);
}

PipeWireConnection::Lock::~Lock()
{
    pw_thread_loop_unlock(_loop);
}

PipeWireConnection::PipeWireConnection(const char *threadName)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    _threadLoop = pw_thread_loop_new(threadName, nullptr);
    if (!_threadLoop)
        return;
    // client-rt.conf: the data threads run with real-time priority where the system allows.
    _context = pw_context_new(pw_thread_loop_get_loop(_threadLoop),
        pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (_context && pw_thread_loop_start(_threadLoop) < 0) {
        pw_context_destroy(_context);
        _context = nullptr;
    }
}

PipeWireConnection::~PipeWireConnection()
{
    if (_threadLoop) {
        {
            Lock lock(*this);
            _events = {};
            disconnect();
        }
        pw_thread_loop_stop(_threadLoop);
    }
    if (_context)
        pw_context_destroy(_context);
    if (_threadLoop)
        pw_thread_loop_destroy(_threadLoop);
}

pw_loop *PipeWireConnection::loop() const
{
    return pw_thread_loop_get_loop(_threadLoop);
}

bool PipeWireConnection::connect()
{
    if (!_context || _core)
        return _core != nullptr;
    const QByteArray name = AppIdentity::name().toUtf8();
    const QByteArray id = Version::appId().toUtf8();
    _core = pw_context_connect(_context,
        pw_properties_new(PW_KEY_APP_NAME, name.constData(), PW_KEY_APP_ID, id.constData(), nullptr), 0);
    if (!_core)
        return false;
    _lost.store(false, std::memory_order_release);
    _synced = false;
    pw_core_add_listener(_core, &_coreHook, &coreEvents, this);
    _registry = pw_core_get_registry(_core, PW_VERSION_REGISTRY, 0);
    if (_registry)
        pw_registry_add_listener(_registry, &_registryHook, &registryEvents, this);
    return true;
}

void PipeWireConnection::disconnect()
{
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
    _nodes.clear();
    _syncSeq = -1;
}

ServerWait PipeWireConnection::sync(std::chrono::milliseconds patience)
{
    if (!_core)
        return ServerWait::Done;
    _synced = false;
    _syncSeq = pw_core_sync(_core, PW_ID_CORE, 0);
    return waitFor([this] { return _synced || lost(); }, patience);
}

ServerWait PipeWireConnection::waitFor(const std::function<bool()> &done, std::chrono::milliseconds patience)
{
    timespec deadline{};
    pw_thread_loop_get_time(_threadLoop, &deadline, std::int64_t(std::chrono::nanoseconds(patience).count()));
    while (!done())
        if (pw_thread_loop_timed_wait_full(_threadLoop, &deadline) != 0)
            return done() ? ServerWait::Done : ServerWait::TimedOut;
    return ServerWait::Done;
}

void PipeWireConnection::signal()
{
    pw_thread_loop_signal(_threadLoop, false);
}

bool PipeWireConnection::serverAnswers()
{
    if (!pipeWireSocketMayExist())
        return false;
    PipeWireConnection probe("blorp-pipewire-probe");
    Lock lock(probe);
    return probe.connect() && probe.sync() == ServerWait::Done && !probe.lost();
}

} // namespace blorp
