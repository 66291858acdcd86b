#pragma once

#include "core/audio/output/audio_output.h"

#include <spa/utils/hook.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_stream;

namespace blorp {

// The mix on PipeWire, natively: one float stereo pw_stream whose process callback renders the
// mix on PipeWire's real-time data thread, asking for a small quantum (node.latency, 256/48000
// unless BLORP_PIPEWIRE_LATENCY says otherwise). The outputs are the Audio/Sink nodes of the
// registry, by description; a chosen one is the stream's target.object, the system default is
// no target. The stream is not moved by the session manager: when the output it plays on goes,
// it reports itself lost and the engine decides where the sound goes next.
class PipeWireOutput final : public AudioOutput
{
public:
    // Connected to the PipeWire daemon of this session; null when none answers.
    static std::unique_ptr<PipeWireOutput> connect();
    ~PipeWireOutput() override;
    PipeWireOutput(const PipeWireOutput &) = delete;
    PipeWireOutput &operator=(const PipeWireOutput &) = delete;

    SoundServer server() const override { return SoundServer::PipeWire; }
    QStringList devices() override;
    void start(Mixer &mixer, const QString &target) override;
    void close() override;
    QString current() override;
    bool connected() override;
    void setActive(bool active) override;

    // The latency the stream asks for, as "frames/rate" (see OutputLatency).
    static std::string latency();

private:
    struct Sink
    {
        std::string name;
        QString description;
    };
    struct Link
    {
        std::uint32_t from;
        std::uint32_t to;
    };

    PipeWireOutput();
    // With the loop locked: waits until `done` holds or `seconds` pass; false on time-out.
    template <typename Done> bool _waitFor(Done done, int seconds);
    void _process();

    friend struct PipeWireEvents; // the C callbacks

    pw_thread_loop *_loop = nullptr;
    pw_context *_context = nullptr;
    pw_core *_core = nullptr;
    pw_registry *_registry = nullptr;
    pw_stream *_stream = nullptr;
    spa_hook _coreListener{};
    spa_hook _registryListener{};
    spa_hook _streamListener{};
    Mixer *_mixer = nullptr;

    // Guarded by the loop's lock.
    std::map<std::uint32_t, Sink> _sinks;
    std::map<std::uint32_t, Link> _links;
    std::uint32_t _playingOn; // the sink our stream is linked to; none yet
    int _syncSeq = -1;
    bool _synced = false;

    std::atomic<bool> _lost{false};
};

} // namespace blorp
