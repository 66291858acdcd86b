#pragma once

#include "audio_engine.h"

#include <memory>

namespace blorp {

// The audio engine over OpenAL Soft, decoding with libsndfile. Sounds are held fully in memory
// as OpenAL buffers; every voice is an OpenAL source of its own. A load checks the header at once
// and leaves the decoding to the engine's decoder thread, in load order; play and length wait
// for the one sound they need, which goes to the front of the queue.
//
// When no output device can be opened (a machine without a sound card), the engine renders the
// mix into an OpenAL Soft loopback device in real time instead: nothing is heard, but voices
// start, advance and end exactly as they would with sound, and the program stays fully usable.
class OpenAlEngine final : public AudioEngine
{
public:
    OpenAlEngine();
    ~OpenAlEngine() override;
    OpenAlEngine(const OpenAlEngine &) = delete;
    OpenAlEngine &operator=(const OpenAlEngine &) = delete;

    // The engine the application plays through; it lives until the process ends.
    static OpenAlEngine &instance();

    // Begins opening the output device on a worker thread without waiting for it, so that it
    // overlaps the rest of the program's start-up; start() then waits for that same attempt.
    void beginStart();

    QCoro::Task<void> start() override;
    QCoro::Task<Source> load(QString name, QByteArray bytes) override;
    QCoro::Task<Voice> play(Source source) override;
    void stop(Voice voice) override;
    std::chrono::microseconds length(Source source) const override;
    std::chrono::microseconds position(Voice voice) override;
    bool isValid(Voice voice) override;

    // True once started without an output device, rendering silently.
    bool isSilent() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace blorp
