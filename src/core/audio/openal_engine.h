#pragma once

#include "core/audio/audio_engine.h"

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
//
// A watcher thread keeps the output alive: a device that went away (sound server restarted,
// headset unplugged) is replaced within a fraction of a second by the chosen output, else the
// default, else silence, with the sounds uploaded again from memory and playing voices going
// on from where they were; the chosen output is taken back as soon as it returns. The device
// is paused a second after the last voice ended, so an idle program costs nothing.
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

    QStringList outputs() override;
    void chooseOutput(const QString &name) override;
    void setVolume(float volume) override;
    OutputStatus outputStatus() const override;
    void setOutputListener(OutputListener listener) override;

    // True while playing without an output device, rendering silently.
    bool isSilent() const;
    // True while the device is paused for want of anything to play.
    bool isIdle() const;

    // Low-latency buffering for OpenAL Soft: writes its configuration and points ALSOFT_CONF at
    // it, unless ALSOFT_CONF is set already. Must run before the first OpenAL call of the process.
    static void configureBackend(const QString &configFolder);
    // The frames OpenAL Soft buffers ahead of a sound server with that configuration.
    static int bufferFrames();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace blorp
