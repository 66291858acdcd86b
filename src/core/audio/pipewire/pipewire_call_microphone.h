#pragma once

#include "core/audio/callmic/call_microphone_backend.h"
#include "core/audio/mix/sample_ring.h"

#include <QByteArray>

#include <spa/utils/hook.h>

#include <atomic>
#include <cstdint>
#include <memory>

struct pw_metadata;
struct pw_stream;
struct spa_source;
struct spa_dict;

namespace blorp {

class CallFeed;
class PipeWireConnection;

// The call microphone on a PipeWire server: a source node of our own ("Blorptastic Microphone",
// media.class Audio/Source) whose samples are the real microphone, captured by a second
// stream of ours, plus the call feed. Both nodes belong to our connection and do not linger, so
// they go with the program however it ends.
class PipeWireCallMicrophone : public CallMicrophoneBackend
{
public:
    // `feed` may be null (silence besides the microphone); it must outlive this.
    explicit PipeWireCallMicrophone(CallFeed *feed);
    ~PipeWireCallMicrophone() override;

    void enable() override;
    void disable() override;
    void setIncludeMicrophone(bool include) override;
    void setInput(const QString &name) override;
    QStringList inputs() override;
    bool isCreated() override;
    void setListener(Listener listener) override;

    // Whether a PipeWire server answers here.
    static bool serverAnswers();

    static const char *const nodeName;

private:
    void _connect();
    void _teardown();
    void _scheduleReconnect();
    void _createSource();
    void _reconcileCapture();
    QByteArray _wantedMicrophone() const;
    void _emit(Event event);

    void _onGlobal(std::uint32_t id, const char *type, const spa_dict *props);
    void _onInputsChanged();
    static int _onMetadata(
        void *self, std::uint32_t subject, const char *key, const char *type, const char *value);
    static void _onSourceState(void *self, int old, int state, const char *error);
    static void _onSourceProcess(void *self);
    static void _onCaptureProcess(void *self);
    static void _onRetry(void *self, std::uint64_t expirations);

    CallFeed *_feed;
    std::unique_ptr<PipeWireConnection> _connection;
    pw_metadata *_metadata = nullptr;
    pw_stream *_source = nullptr;
    pw_stream *_capture = nullptr;
    spa_source *_retry = nullptr;
    spa_hook _metadataHook{};
    spa_hook _sourceHook{};
    spa_hook _captureHook{};

    bool _enabled = false;
    bool _include = true;
    QString _input;
    bool _created = false;
    bool _micLost = false;
    QByteArray _captureTarget;
    QByteArray _defaultSource;
    Listener _listener;

    // Real-time side: the microphone's samples on their way from the capture to the source.
    SampleRing _microphone;
    std::atomic<bool> _flushMicrophone{false};
    std::atomic<std::size_t> _captureBlock{0};
    bool _primed = false; // only touched by the source's process
};

} // namespace blorp
