#pragma once

#include "core/audio/output/audio_output.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct pa_stream;

namespace blorp {

class PulseConnection;

// The mix on a PulseAudio server (or PipeWire's PulseAudio service), through libpulse's
// asynchronous API on a threaded main loop: one float stereo stream with a 5 ms buffer, fed
// from the stream's write callback. On a chosen output the stream may not be moved by the
// server, so an output that goes away is reported lost and the engine decides where the sound
// goes next; on the system default the server moves it with the desktop's default.
class PulseOutput final : public AudioOutput
{
public:
    // Connected to the server PULSE_SERVER (or the user's) names; null when none answers.
    static std::unique_ptr<PulseOutput> connect();
    ~PulseOutput() override;
    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    SoundServer server() const override { return SoundServer::PulseAudio; }
    QStringList devices() override;
    void start(Mixer &mixer, const QString &target) override;
    void close() override;
    QString current() override;
    bool connected() override;
    void setActive(bool active) override;

private:
    struct Sink
    {
        std::string name;
        QString description;
    };

    explicit PulseOutput(std::unique_ptr<PulseConnection> connection);
    // With the loop locked: the server's outputs, asked afresh (none when it does not answer).
    std::vector<Sink> _sinks();
    void _write(std::size_t bytes);

    std::unique_ptr<PulseConnection> _connection;
    pa_stream *_stream = nullptr;
    Mixer *_mixer = nullptr;
    std::atomic<bool> _lost{false};
    bool _started = false;
    bool _raised = false; // the loop's thread asked for real-time scheduling
};

} // namespace blorp
