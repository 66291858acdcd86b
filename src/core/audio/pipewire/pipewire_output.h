#pragma once

#include "core/audio/output/audio_output.h"

#include <spa/utils/hook.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct pw_stream;
struct spa_dict;

namespace blorp {

class PipeWireConnection;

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
    struct Link
    {
        std::uint32_t from;
        std::uint32_t to;
    };

    explicit PipeWireOutput(std::unique_ptr<PipeWireConnection> connection);
    void _onGlobal(std::uint32_t id, const char *type, const spa_dict *props);
    void _onNodeRemoved(std::uint32_t id);
    // With the loop locked: whether `id` is an output (an Audio/Sink node).
    bool _isSink(std::uint32_t id) const;
    void _process();

    friend struct PipeWireOutputEvents; // the stream's C callbacks

    std::unique_ptr<PipeWireConnection> _connection;
    pw_stream *_stream = nullptr;
    spa_hook _streamListener{};
    Mixer *_mixer = nullptr;

    // Guarded by the loop's lock.
    std::map<std::uint32_t, Link> _links;
    std::uint32_t _playingOn; // the sink our stream is linked to; none yet

    std::atomic<bool> _lost{false};
    // The graph clock at the last cycle and that cycle's length, for spotting skipped cycles
    // (data thread only); set when the stream wakes from a rest, so the gap is not one.
    std::uint64_t _lastTicks = 0;
    std::uint64_t _lastSpan = 0;
    std::atomic<bool> _resumed{true};
};

} // namespace blorp
