#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>

namespace blorp {

// What the playback service needs of a sound engine: sounds decoded once from memory and kept
// there, and voices that play them, each known by its handle.
class AudioEngine
{
public:
    // A loaded sound.
    using Source = std::uint32_t;
    // One playing of a source. Handles are never reused, so a stale handle never names a new voice.
    using Voice = std::uint64_t;

    virtual ~AudioEngine() = default;

    // Completes when the engine can play; throws otherwise. Once started, returns at once.
    virtual QCoro::Task<void> start() = 0;
    // Decodes a complete audio file held in memory, away from the calling thread. `name` only
    // labels errors. Throws when the bytes cannot be decoded or the engine has not started.
    virtual QCoro::Task<Source> load(QString name, QByteArray bytes) = 0;
    // Starts a new voice at full volume, centred, not looped. Throws when it cannot.
    virtual QCoro::Task<Voice> play(Source source) = 0;
    // A voice heard on the speakers only, never in the microphone for calls (a preview). An
    // engine with no other output than the speakers plays it as any voice.
    virtual QCoro::Task<Voice> playOnSpeakers(Source source) { return play(source); }
    // Stops a voice. Unknown, stopped or ended voices are ignored.
    virtual void stop(Voice voice) = 0;
    // Total duration of a source; throws for an unknown source.
    virtual std::chrono::microseconds length(Source source) const = 0;
    // How far a voice has played; zero for a voice that no longer exists.
    virtual std::chrono::microseconds position(Voice voice) = 0;
    // True while the voice exists; false once it has ended or been stopped.
    virtual bool isValid(Voice voice) = 0;

    // Where the sound goes. An output is known by the name outputs() lists; the empty name is
    // the system's default output.
    struct OutputStatus
    {
        QString chosen; // the output asked for; empty for the system default
        QString current; // the output playing now; empty while silent
        bool silent = false; // no output could be opened: voices run silently in real time
        float volume = 1.0f;
    };
    // Something happened to the output without being asked: it went away (`lost` names it;
    // `current` is where the sound went, empty when nowhere), or the chosen output, or any
    // output at all, came back (`lost` empty).
    struct OutputChange
    {
        QString lost;
        QString current;
        // Nothing went or came back: the list of outputs or the choice changed, so whoever
        // shows them looks again (no notice).
        bool quiet = false;
    };
    using OutputListener = std::function<void(const OutputChange &)>;

    // The outputs that can be chosen now, as last heard from the server; never waits for it.
    // A change is reported to the listener (quiet).
    virtual QStringList outputs() = 0;
    // Plays on that output from now on; a playing voice moves there and goes on from where it
    // was. Returns at once: the move happens on the engine's thread, and the listener hears
    // (quiet) once it has. Before start(), only notes the choice. An output that is not there
    // (yet) is waited for on the system default.
    virtual void chooseOutput(const QString &name) = 0;
    // Linear gain of the whole mix, 0 to 1.
    virtual void setVolume(float volume) = 0;
    // "Even loudness" on the speakers: every clip at one level, its peaks held under -1 dBFS.
    // Off, a clip plays on the speakers as it is. The call is always even.
    virtual void setEvenLoudness(bool /*on*/) { }
    // A clip's level of its own, in dB, by the name it is loaded under (loaded yet or not), on
    // top of the even level; heard at once on a voice that plays it. Never pushes a sample to
    // -1 dBFS or above.
    virtual void setClipGain(const QString & /*name*/, double /*db*/) { }
    virtual OutputStatus outputStatus() const = 0;
    // How the output plays, for a live readout: the server ("PipeWire", "PulseAudio"; empty
    // while silent), the delay from mixing to hearing it reports, and the dropouts it has
    // reported since the program started. An engine that cannot tell says nothing.
    struct OutputHealth
    {
        QString server;
        double delayMs = 0;
        std::uint64_t dropouts = 0;
    };
    virtual OutputHealth outputHealth() const { return {}; }
    // Called on an engine thread.
    virtual void setOutputListener(OutputListener listener) = 0;
};

} // namespace blorp
