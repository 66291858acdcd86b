#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>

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
    // Stops a voice. Unknown, stopped or ended voices are ignored.
    virtual void stop(Voice voice) = 0;
    // Total duration of a source; throws for an unknown source.
    virtual std::chrono::microseconds length(Source source) const = 0;
    // How far a voice has played; zero for a voice that no longer exists.
    virtual std::chrono::microseconds position(Voice voice) = 0;
    // True while the voice exists; false once it has ended or been stopped.
    virtual bool isValid(Voice voice) = 0;
};

} // namespace blorp
