#include "core/audio/engine/sound_bank.h"

#include "core/audio/engine/audio_decoder.h"
#include "core/audio/engine/audio_resampler.h"
#include "core/audio/engine/peak_limits.h"

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QThread>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace blorp {

namespace {

// The queue of loaded sounds is decoded at a lower priority, so that it gives way to the
// interface and to the rest of start-up; a sound that is wanted is decoded at full priority.
void yieldToForeground()
{
#ifdef Q_OS_LINUX
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
#endif
}

} // namespace

SoundBank::SoundBank()
{
    _decoder.setMaxThreadCount(1);
    _wanted.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

SoundBank::~SoundBank()
{
    close();
}

std::size_t SoundBank::add(QString name, QByteArray bytes)
{
    Sound *sound = nullptr;
    std::size_t number = 0;
    {
        std::lock_guard lock(_mutex);
        sound = &_sounds.emplace_back();
        number = _sounds.size();
        sound->name = std::move(name);
        sound->encoded = std::move(bytes);
        sound->decoded.start();
        sound->done = sound->decoded.future();
        sound->claimed.store(false, std::memory_order_release);
    }
    ++_queued;
    touch();
    _unsettled = true;
    _decoder.start([this, sound] {
        yieldToForeground();
        decode(*sound);
        touch();
        --_queued;
    });
    return number;
}

SoundBank::Sound &SoundBank::at(std::size_t number)
{
    std::lock_guard lock(_mutex);
    if (number == 0 || number > _sounds.size())
        throw std::invalid_argument("no such sound");
    return _sounds[number - 1];
}

QFuture<void> SoundBank::want(Sound &sound)
{
    if (!sound.claimed.load())
        _wanted.start([this, &sound] { decode(sound); });
    return sound.done;
}

void SoundBank::touch()
{
    _lastActivity = std::chrono::steady_clock::now().time_since_epoch().count();
}

void SoundBank::close()
{
    _decoder.clear();
    _wanted.clear();
    _decoder.waitForDone();
    _wanted.waitForDone();
    std::lock_guard lock(_mutex);
    for (Sound &sound : _sounds) {
        // Never decoded now: whoever waits for it hears that it is not ready.
        if (!sound.claimed.exchange(true, std::memory_order_acq_rel))
            sound.decoded.finish();
    }
}

// Runs on the decoder thread, or wherever the sound is wanted first; the second caller returns at once.
void SoundBank::decode(Sound &sound)
{
    if (sound.claimed.exchange(true, std::memory_order_acq_rel))
        return;
    const QByteArray bytes = std::exchange(sound.encoded, QByteArray());
    try {
        DecodedAudio audio = decodeAudio(bytes);
        sound.length = audio.duration();
        sound.mix = resampleForMix(std::move(audio));
        sound.mix.gainLimits = peakLimits(sound.mix);
        if (sound.mix.channels > 1)
            sound.mix.callGainLimits = peakLimits(sound.mix, true);
        const QByteArray digest = LoudnessCache::digest(bytes);
        if (const std::optional<Loudness> known = LoudnessCache::read(sound.name, digest)) {
            sound.loudness = *known;
        } else {
            sound.loudness = LoudnessMeter::measure(sound.mix);
            LoudnessCache::write(sound.name, digest, sound.loudness);
        }
    } catch (const std::exception &e) {
        sound.error = sound.name.toStdString() + ": " + e.what();
    }
    // The sound is whole before anyone can see it ready, and so before any voice can play it.
    sound.ready.store(true, std::memory_order_release);
    sound.decoded.finish();
}

bool SoundBank::settled(std::chrono::steady_clock::duration quiet)
{
    using std::chrono::steady_clock;
    const steady_clock::time_point last{steady_clock::duration(_lastActivity.load())};
    if (!_unsettled.load() || _queued.load() > 0 || steady_clock::now() - last < quiet)
        return false;
    if (!_unsettled.exchange(false))
        return false;
    if (_queued.load() > 0) {
        _unsettled = true; // a load came in meanwhile: the burst goes on
        return false;
    }
#ifdef __GLIBC__
    // The decodes' working buffers were freed in many pieces, on the decoding threads' own
    // arenas; give the free pages back rather than keep them for a burst that may not come.
    malloc_trim(0);
#endif
    return true;
}

} // namespace blorp
