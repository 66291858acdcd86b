#pragma once

#include "core/audio/callmic/call_microphone_backend.h"
#include "core/audio/pulse/pulse_call_feed_stream.h"

#include <QByteArray>

#include <pulse/def.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>

struct pa_context;
struct pa_time_event;

namespace blorp {

class PulseConnection;

// The call microphone on a PulseAudio server: a null sink that mixes the real microphone (a
// loopback) with the call feed (a playback stream of ours), and a remapped source of its monitor
// named "Blorptastic Microphone", which chat programs list as an ordinary input. Modules belong
// to the server, not to us, so each carries our process id in a property: we unload ours when
// turned off or destroyed, and a start sweeps those whose process is gone.
class PulseCallMicrophone : public CallMicrophoneBackend
{
public:
    // `feed` may be null (silence besides the microphone); it must outlive this.
    explicit PulseCallMicrophone(CallFeed *feed);
    ~PulseCallMicrophone() override;

    void enable() override;
    void disable() override;
    void setIncludeMicrophone(bool include) override;
    void setInput(const QString &name) override;
    QStringList inputs() override;
    bool isCreated() override;
    void setListener(Listener listener) override;

    // The property every module of ours carries, with the owning process id as its value.
    static const char *const ownerProperty;
    // Source and sink names on the server.
    static const char *const sourceName;
    static const char *const mixSinkName;

private:
    struct Module
    {
        std::uint32_t index = UINT32_MAX; // PA_INVALID_INDEX
        bool loading = false;
        QByteArray master; // the loopback's real microphone
    };
    struct Source
    {
        QByteArray name;
        QString description;
        bool monitor = false;
    };

    void _connect();
    void _dropContext();
    void _scheduleReconnect();
    void _onReady();
    void _reconcile();
    void _load(Module &module, const char *name, const QByteArray &arguments);
    void _unload(Module &module);
    QByteArray _wantedMicrophone() const;
    void _noteMicrophone();
    void _noteSwept();
    void _emit(Event event);
    bool _settled() const;
    QByteArray _tag() const;

    void _onState(pa_context_state_t state);
    static void _onEvent(
        pa_context *context, pa_subscription_event_type_t type, std::uint32_t index, void *self);

    std::unique_ptr<PulseConnection> _connection;
    pa_time_event *_retry = nullptr;
    PulseCallFeedStream _feed;

    bool _enabled = false;
    bool _include = true;
    QString _input;
    bool _ready = false;
    bool _listed = false; // the server's modules have been looked through
    bool _swept = false; // and those left by a program that is gone are gone too
    std::set<std::uint32_t> _sweeping;
    bool _sourcesKnown = false;
    bool _failed = false; // the server refused a module; not retried until the next connection
    bool _created = false;
    bool _micPresent = false;
    bool _micLost = false;
    QByteArray _loopbackRefused; // a microphone whose loopback the server refused
    Module _sink;
    Module _source;
    Module _loopback;
    std::map<std::uint32_t, Source> _sources;
    QByteArray _defaultSource;
    Listener _listener;
};

} // namespace blorp
