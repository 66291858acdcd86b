#pragma once

#include "core/audio/engine/loudness.h"
#include "core/audio/mix/mix_sound.h"

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace blorp {

// The engine's loaded sounds. Loading only queues the decode (libsndfile, then the one
// conversion to the mix's rate, then its peak limits and loudness), which a low-priority thread
// works through in order; whoever needs a sound's samples first (a play, its length) has that one decoded at
// once, ahead of the queue. Sounds are never removed or moved, so a reference to one stays valid while the
// bank lives.
class SoundBank
{
public:
    struct Sound
    {
        QString name;
        QByteArray encoded; // only the thread that claimed the decode touches it
        // Stored (release) once the fields above are set, so the decode that claims it sees them.
        std::atomic<bool> claimed{false};
        QPromise<void> decoded;
        QFuture<void> done;
        // Final once `ready` is true: read them only after an acquire load of it.
        std::string error;
        MixSound mix;
        Loudness loudness; // measured once, or read from the cache when the bytes are the same
        std::chrono::microseconds length{0};
        std::atomic<bool> ready{false};
    };

    SoundBank();
    ~SoundBank();
    SoundBank(const SoundBank &) = delete;
    SoundBank &operator=(const SoundBank &) = delete;

    // Queues the sound's decode and returns its number, from 1.
    std::size_t add(QString name, QByteArray bytes);
    // Throws std::invalid_argument for a number no sound has.
    Sound &at(std::size_t number);
    // Completes once the sound is decoded, decoding it at once if the queue has not reached it;
    // then `ready` tells whether the decode ran (the bank may have closed first). Wanted
    // decodes run on the bank's own threads, so that close() knows of every one.
    QFuture<void> want(Sound &sound);
    // True once after each burst of loading, when every sound queued has been decoded and
    // nothing more has been loaded for `quiet`; the heap the decodes freed is handed back
    // first. Asked from time to time by the engine's watcher, so the burst is never slowed.
    bool settled(std::chrono::steady_clock::duration quiet);
    // True from a load until settled() has said so: the burst may not be over.
    bool unsettled() const { return _unsettled.load() || _queued.load() > 0; }
    // Drops what is still queued and waits for the decodes under way; every sound's future
    // has completed when it returns (`ready` false for those never decoded).
    void close();

private:
    void decode(Sound &sound);
    void touch();

    std::mutex _mutex;
    std::deque<Sound> _sounds;
    std::atomic<int> _queued{0};
    std::atomic<bool> _unsettled{false};
    std::atomic<std::chrono::steady_clock::rep> _lastActivity{0};
    QThreadPool _decoder;
    QThreadPool _wanted;
};

} // namespace blorp
