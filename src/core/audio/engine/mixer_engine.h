#pragma once

#include "core/audio/engine/audio_engine.h"
#include "core/audio/output/audio_output.h"

#include <chrono>
#include <functional>
#include <memory>

namespace blorp {

class Mixer;

// The audio engine: clips decoded once with libsndfile and converted once to the mix's rate,
// voices summed by our own Mixer, and the mix played on one output at a time, PipeWire, then
// PulseAudio, then silence (the clock keeps real timing).
//
// Only the engine's own thread calls into an output, since any call may wait on the server:
// choosing and listing outputs and waking one for a play are commands to it, answered through
// the output listener; the engine's other operations never wait on a server, and closing waits
// at most a fraction of a second for that thread.
//
// The same thread keeps the output alive: an output or server that went away is replaced
// within a fraction of a second by the chosen output, else the default, else silence, and the
// chosen output is taken back as soon as it returns; voices live in the mixer, so they go on
// from where they were without reloading anything. The output goes inactive a second after the
// last voice, so an idle program costs nothing; a play wakes it.
class MixerEngine final : public AudioEngine
{
public:
    // Makes a connected output on the desktop's sound server, or null when there is none.
    using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

    // Without a factory the engine always plays silently.
    explicit MixerEngine(OutputFactory serverOutputs);
    ~MixerEngine() override;
    MixerEngine(const MixerEngine &) = delete;
    MixerEngine &operator=(const MixerEngine &) = delete;

    // Starts the engine without waiting: it plays silently at once, and its own thread opens
    // the server's output meanwhile (so that this overlaps the rest of the program's start-up).
    // start() then waits a little for that same attempt, never for a server that does not answer.
    void beginStart();
    // The outputs as the server lists them, for a program that has not started the engine (the
    // command line): asked on a thread of its own, waited for at most `patience`.
    QStringList listOutputs(std::chrono::milliseconds patience);
    // Called on the watcher thread once after each burst of loading, when the sounds loaded so
    // far are all decoded and a second has passed without more: e.g. to let go of what held
    // their encoded bytes.
    void setLoadingDone(std::function<void()> done);

    // The mix, for more outputs of it (see MixTap).
    Mixer &mixer();
    // The kind of the output playing now.
    SoundServer server() const;
    // True while no server output plays: voices run silently in real time.
    bool isSilent() const;
    // True while the output is inactive for want of anything to play.
    bool isIdle() const;
    // The output watcher sleeps until a play, a load, a choice or the output's loss wakes it.
    bool isWatcherResting() const;

    QCoro::Task<void> start() override;
    QCoro::Task<Source> load(QString name, QByteArray bytes) override;
    QCoro::Task<Voice> play(Source source) override;
    QCoro::Task<Voice> playOnSpeakers(Source source) override;
    void stop(Voice voice) override;
    std::chrono::microseconds length(Source source) const override;
    std::chrono::microseconds position(Voice voice) override;
    bool isValid(Voice voice) override;

    QStringList outputs() override;
    void chooseOutput(const QString &name) override;
    void setVolume(float volume) override;
    void setEvenLoudness(bool on) override;
    void setClipGain(const QString &name, double db) override;
    OutputStatus outputStatus() const override;
    OutputHealth outputHealth() const override;
    void setOutputListener(OutputListener listener) override;

private:
    QCoro::Task<Voice> _play(Source source, bool speakersOnly);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace blorp
