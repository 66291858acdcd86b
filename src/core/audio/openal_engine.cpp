#include "core/audio/openal_engine.h"

#include "core/audio/audio_decoder.h"
#include "core/audio/thread_handover.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <QDebug>
#include <QDir>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace blorp {

using namespace std::chrono;

namespace {

// Every OpenAL call of every engine goes through this lock, with the engine's context made
// current on the calling thread: loads upload from worker threads while the UI thread plays.
std::mutex &alMutex()
{
    static std::mutex mutex;
    return mutex;
}

using SetThreadContext = ALCboolean(ALC_APIENTRY *)(ALCcontext *);

SetThreadContext setThreadContext()
{
    static const SetThreadContext function = alcIsExtensionPresent(nullptr, "ALC_EXT_thread_local_context")
        ? reinterpret_cast<SetThreadContext>(alcGetProcAddress(nullptr, "alcSetThreadContext"))
        : nullptr;
    return function;
}

bool makeCurrent(ALCcontext *context)
{
    return setThreadContext() ? setThreadContext()(context) : alcMakeContextCurrent(context);
}

class ContextGuard
{
public:
    // Takes the engine's context field by reference: it is read only once the lock is held.
    explicit ContextGuard(ALCcontext *const &contextField)
        : _lock(alMutex())
    {
        ALCcontext *context = contextField;
        if (!context)
            return;
        _current = true;
        makeCurrent(context);
        alGetError();
    }
    ~ContextGuard()
    {
        if (_current && setThreadContext())
            setThreadContext()(nullptr);
    }
    ContextGuard(const ContextGuard &) = delete;
    ContextGuard &operator=(const ContextGuard &) = delete;

private:
    std::lock_guard<std::mutex> _lock;
    bool _current = false;
};

// The queue of loaded sounds is decoded at a lower priority, so that it gives way to the
// interface and to the rest of start-up; a sound that is wanted is decoded at full priority.
void yieldToForeground()
{
#ifdef Q_OS_LINUX
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
#endif
}

constexpr ALCint loopbackRate = 48000;
constexpr ALCsizei renderBlockFrames = 1024;

// OpenAL Soft's default buffering on a sound server (three periods of 1024 frames) puts about
// 50 ms between a play and its first sample. Two periods of 192 frames (8 ms at 48 kHz) bring
// that to about 6 ms on PulseAudio, and wake the mixer a third less often than three of 128, the
// same buffer, which measured no faster and costlier. Short clips play clean; a machine that
// stalls now and then can break up a long one, as it does a plain stream with the same buffer
// (see bench/output_latency).
constexpr int periodFrames = 192;
constexpr int periodCount = 2;

// How often the watcher looks at the device, and how often it looks for a better output
// (the chosen one while on another, any while silent): both well inside the 1 s promised.
constexpr milliseconds watchPeriod(100);
constexpr milliseconds retryPeriod(400);
// The device is paused this long after the last voice ended.
constexpr milliseconds idleBeforePause(1000);
// A stopped voice's source is kept, silenced, this long: several mixing periods on any server.
constexpr milliseconds fadeTime(50);
// At most this many sources fading at once, so that rapid triggering never runs out of sources.
constexpr std::size_t maxFading = 8;

// Stops a source and gives it back; with the context current.
void freeSource(ALuint source)
{
    alSourceStop(source);
    alDeleteSources(1, &source);
}

QStringList deviceList()
{
    const bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT");
    const ALCchar *names = alcGetString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
    QStringList list;
    for (const ALCchar *name = names; name && *name; name += std::strlen(name) + 1)
        list << QString::fromUtf8(name);
    return list;
}

QString deviceName(ALCdevice *device)
{
    const bool all = alcIsExtensionPresent(device, "ALC_ENUMERATE_ALL_EXT");
    const ALCchar *name = alcGetString(device, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
    return name ? QString::fromUtf8(name) : QString();
}

} // namespace

struct OpenAlEngine::Private
{
    // A loaded sound: its encoded bytes until a decoder thread has turned them into samples
    // and an OpenAL buffer. Loading only queues the decode, so a long catalogue loads without
    // waiting for it; whoever needs the samples (play, length) waits for that one sound,
    // moving it to the front.
    struct Sound
    {
        QString name;
        QByteArray encoded; // only the thread that claimed the decode touches it
        std::atomic<bool> claimed{false};
        QPromise<void> decoded;
        QFuture<void> done;
        // Guarded by alMutex(); final once `done` has finished.
        std::string error; // set when the sound turned out not to be playable
        ALuint id = 0;
        ALsizei rate = 0;
        std::int64_t frames = 0;
        // Kept so that a new device gets the sound without decoding it again.
        std::vector<std::int16_t> samples;
        ALenum format = AL_NONE;
    };
    struct VoiceState
    {
        ALuint source;
        Sound *sound;
        // When the voice would have started had it played without a break; a voice is followed
        // by this clock while its device is gone.
        steady_clock::time_point startedAt;
    };
    struct Opened
    {
        bool fellBack = false;
        std::exception_ptr error;
    };

    // Guarded by alMutex().
    ALCdevice *device = nullptr;
    ALCcontext *context = nullptr;
    bool silent = false;
    bool directChannels = false;
    bool paused = false;
    steady_clock::time_point lastSound = steady_clock::now();
    QString chosen;
    QString current;
    float volume = 1.0f;
    OutputListener listener;
    std::deque<Sound> sounds; // a source is its index + 1; entries never move
    std::unordered_map<Voice, VoiceState> voices;
    Voice nextVoice = 1;
    // Stopped voices whose sources still run, silenced, until their fade has surely been mixed.
    struct Fading
    {
        ALuint source;
        steady_clock::time_point until;
    };
    std::vector<Fading> fading;

    // Held for a whole change of device, opening included, so two changes never cross.
    // Taken before alMutex(), never after.
    std::mutex switching;

    // Opening the device may be begun early, before anyone waits for it.
    std::mutex openingMutex;
    std::optional<QFuture<Opened>> opening;
    std::atomic<bool> announced{false};

    // One decoder thread, sounds in the order they were loaded; wanted sounds jump the queue.
    QThreadPool decoder;

    // Loopback rendering.
    LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
    std::thread renderer;
    std::mutex renderMutex;
    std::condition_variable renderWake;
    bool stopRendering = false;
    bool renderIdle = false;

    // The watcher.
    std::thread watcher;
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool stopWatching = false;

    QFuture<Opened> beginOpening();
    // Returns true when it had to fall back to silent rendering.
    bool open();
    ALCdevice *openOutput(const QString &name);
    // Opens the chosen output if it is there, else the default one; null when neither opens.
    ALCdevice *openPreferred();
    ALCdevice *openLoopback();
    // Takes over a freshly opened device (with alMutex held): the sounds and voices of the
    // old one move to it, and the old one is closed.
    void install(ALCdevice *output, bool loopback, bool deviceLost);
    void renderLoop();
    void startRenderer();
    void stopRenderer();
    void setRendererIdle(bool idle);
    void watchLoop();
    void watch(steady_clock::time_point &lastRetry);
    void notify(const QString &lost, const QString &now);
    bool connected() const;
    void resume();
    void close();
    void decode(Sound &sound);
    Sound &sound(Source source); // with alMutex held; throws for an unknown source
    QFuture<void> want(Sound &sound);
    void requireStarted() const;
    ALuint startSource(const Sound &sound, ALint offset);
    void deleteVoice(std::unordered_map<Voice, VoiceState>::iterator it);
    void fadeOut(std::unordered_map<Voice, VoiceState>::iterator it);
    void dropFaded(bool all);
    void sweepEnded();
    microseconds followedPosition(const VoiceState &voice) const;
};

QFuture<OpenAlEngine::Private::Opened> OpenAlEngine::Private::beginOpening()
{
    std::lock_guard lock(openingMutex);
    // A start that failed is tried again by the next one.
    const bool failed = opening && opening->isFinished() && opening->result().error;
    if (!opening || failed) {
        opening = QtConcurrent::run([this] {
            Opened opened;
            try {
                opened.fellBack = open();
            } catch (...) {
                opened.error = std::current_exception();
            }
            return opened;
        });
    }
    return *opening;
}

bool OpenAlEngine::Private::open()
{
    std::lock_guard switchLock(switching);
    {
        std::lock_guard lock(alMutex());
        if (context)
            return false;
    }
    ALCdevice *output = openPreferred();
    bool loopback = false;
    if (!output) {
        output = openLoopback();
        loopback = true;
    }
    {
        std::lock_guard lock(alMutex());
        install(output, loopback, false);
    }
    std::lock_guard lock(watchMutex);
    if (!watcher.joinable())
        watcher = std::thread([this] { watchLoop(); });
    return loopback;
}

ALCdevice *OpenAlEngine::Private::openOutput(const QString &name)
{
    if (name.isEmpty())
        return alcOpenDevice(nullptr);
    const QByteArray utf8 = name.toUtf8();
    return alcOpenDevice(utf8.constData());
}

ALCdevice *OpenAlEngine::Private::openPreferred()
{
    QString wanted;
    {
        std::lock_guard lock(alMutex());
        wanted = chosen;
    }
    if (!wanted.isEmpty() && deviceList().contains(wanted))
        if (ALCdevice *output = openOutput(wanted))
            return output;
    return openOutput(QString());
}

ALCdevice *OpenAlEngine::Private::openLoopback()
{
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"))
        throw std::runtime_error("no audio output device, and silent rendering is not available");
    auto openDevice = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto formatSupported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
        alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
    renderSamples
        = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ALCdevice *loopback = openDevice ? openDevice(nullptr) : nullptr;
    if (!loopback || !renderSamples || !formatSupported
        || !formatSupported(loopback, loopbackRate, ALC_STEREO_SOFT, ALC_SHORT_SOFT)) {
        if (loopback)
            alcCloseDevice(loopback);
        throw std::runtime_error("no audio output device, and silent rendering could not start");
    }
    return loopback;
}

// The one place a context is set up, for output and loopback devices alike.
void OpenAlEngine::Private::install(ALCdevice *output, bool loopback, bool deviceLost)
{
    const ALCint loopbackAttributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
        ALC_SHORT_SOFT, ALC_FREQUENCY, loopbackRate, 0};
    ALCcontext *created = alcCreateContext(output, loopback ? loopbackAttributes : nullptr);
    if (!created) {
        alcCloseDevice(output);
        throw std::runtime_error("could not set up audio output");
    }

    // Where every voice is, so that it goes on from there on the new device.
    const auto now = steady_clock::now();
    std::unordered_map<Voice, ALint> offsets;
    if (context) {
        makeCurrent(context);
        dropFaded(true);
        for (auto &[voice, state] : voices) {
            ALint offset = 0;
            if (deviceLost) {
                // The lost device stopped its sources; the clock says where they would be.
                offset = ALint(duration_cast<microseconds>(now - state.startedAt).count() * state.sound->rate
                    / 1'000'000);
            } else {
                ALint playing = AL_STOPPED;
                alGetSourcei(state.source, AL_SOURCE_STATE, &playing);
                if (playing == AL_PLAYING || playing == AL_PAUSED)
                    alGetSourcei(state.source, AL_SAMPLE_OFFSET, &offset);
                else
                    offset = ALint(state.sound->frames); // ended
            }
            offsets.emplace(voice, offset);
            freeSource(state.source);
        }
        for (Sound &sound : sounds)
            if (sound.id) {
                alDeleteBuffers(1, &sound.id);
                sound.id = 0;
            }
        makeCurrent(nullptr);
        if (renderer.joinable())
            stopRenderer();
        alcDestroyContext(context);
        alcCloseDevice(device);
    }

    device = output;
    context = created;
    silent = loopback;
    current = loopback ? QString() : deviceName(output);
    paused = false;
    lastSound = now;
    makeCurrent(context);
    alGetError();
    directChannels = alIsExtensionPresent("AL_SOFT_direct_channels");
    alListenerf(AL_GAIN, volume);
    for (Sound &sound : sounds) {
        if (sound.samples.empty())
            continue; // still queued for its decode, which uploads it to this context
        alGenBuffers(1, &sound.id);
        alBufferData(sound.id, sound.format, sound.samples.data(),
            ALsizei(sound.samples.size() * sizeof(std::int16_t)), sound.rate);
        if (alGetError() != AL_NO_ERROR) {
            alDeleteBuffers(1, &sound.id);
            sound.id = 0;
            sound.error = sound.name.toStdString() + ": the audio engine refused the sound";
        }
    }
    for (auto it = voices.begin(); it != voices.end();) {
        const ALint offset = offsets.count(it->first) ? offsets[it->first] : 0;
        const Sound &sound = *it->second.sound;
        ALuint source = 0;
        if (sound.id && offset < sound.frames)
            source = startSource(sound, offset);
        if (!source) {
            it = voices.erase(it);
            continue;
        }
        it->second.source = source;
        it->second.startedAt = now - microseconds(std::int64_t(offset) * 1'000'000 / sound.rate);
        ++it;
    }
    makeCurrent(nullptr);
    if (loopback)
        startRenderer();
}

// Pulls the mix out of the loopback device at the pace of the wall clock, so that voices
// advance and end in real time. While idle, nothing is rendered, as nothing would sound.
void OpenAlEngine::Private::renderLoop()
{
    std::vector<ALshort> block(std::size_t(renderBlockFrames) * 2);
    auto begin = steady_clock::now();
    std::int64_t rendered = 0;
    std::unique_lock lock(renderMutex);
    while (!stopRendering) {
        if (renderIdle) {
            renderWake.wait(lock, [this] { return stopRendering || !renderIdle; });
            begin = steady_clock::now();
            rendered = 0;
            continue;
        }
        const std::int64_t due
            = duration_cast<microseconds>(steady_clock::now() - begin).count() * loopbackRate / 1'000'000;
        while (rendered < due) {
            const auto frames = ALCsizei(std::min<std::int64_t>(renderBlockFrames, due - rendered));
            renderSamples(device, block.data(), frames);
            rendered += frames;
        }
        renderWake.wait_for(lock, milliseconds(5), [this] { return stopRendering || renderIdle; });
    }
}

void OpenAlEngine::Private::startRenderer()
{
    stopRendering = false;
    renderIdle = false;
    renderer = std::thread([this] { renderLoop(); });
}

void OpenAlEngine::Private::stopRenderer()
{
    {
        std::lock_guard lock(renderMutex);
        stopRendering = true;
    }
    renderWake.notify_all();
    renderer.join();
}

void OpenAlEngine::Private::setRendererIdle(bool idle)
{
    {
        std::lock_guard lock(renderMutex);
        renderIdle = idle;
    }
    renderWake.notify_all();
}

void OpenAlEngine::Private::watchLoop()
{
    auto lastRetry = steady_clock::now();
    std::unique_lock lock(watchMutex);
    while (!stopWatching) {
        watchWake.wait_for(lock, watchPeriod, [this] { return stopWatching; });
        if (stopWatching)
            break;
        lock.unlock();
        watch(lastRetry);
        lock.lock();
    }
}

bool OpenAlEngine::Private::connected() const
{
    if (silent || !device || !alcIsExtensionPresent(device, "ALC_EXT_disconnect"))
        return true;
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

// One look at the output: replace a lost device, take the chosen output back, pause when idle.
void OpenAlEngine::Private::watch(steady_clock::time_point &lastRetry)
{
    std::unique_lock switchLock(switching);
    bool lost = false;
    bool better = false;
    QString wanted;
    QString was;
    const auto now = steady_clock::now();
    {
        std::lock_guard lock(alMutex());
        if (!context)
            return;
        lost = !connected();
        wanted = chosen;
        was = current;
        if (!lost && now - lastRetry >= retryPeriod) {
            lastRetry = now;
            better = silent || (!wanted.isEmpty() && wanted != current);
        }
        if (!lost && !better) {
            if (!paused && context) {
                makeCurrent(context);
                dropFaded(false);
                for (const auto &[voice, state] : voices) {
                    ALint playing = AL_STOPPED;
                    alGetSourcei(state.source, AL_SOURCE_STATE, &playing);
                    if (playing == AL_PLAYING)
                        lastSound = now;
                }
                makeCurrent(nullptr);
                if (now - lastSound >= idleBeforePause) {
                    paused = true;
                    if (silent) {
                        setRendererIdle(true);
                    } else if (auto pause = reinterpret_cast<LPALCDEVICEPAUSESOFT>(
                                   alcGetProcAddress(device, "alcDevicePauseSOFT"))) {
                        pause(device);
                    }
                }
            }
            return;
        }
    }

    if (better && !lost) {
        // Silent, or on the default while the chosen output is away: is it back?
        if (!silent && !deviceList().contains(wanted))
            return;
    }
    ALCdevice *output = openPreferred();
    if (!output && !lost)
        return; // still nothing better; stay as we are
    if (output && !lost && !silent && deviceName(output) == was) {
        alcCloseDevice(output); // the chosen output would not open: no need to move
        return;
    }
    bool loopback = false;
    if (!output) {
        try {
            output = openLoopback();
            loopback = true;
        } catch (const std::exception &) {
            return; // keeps the dead device; tried again on the next look
        }
    }
    QString after;
    {
        std::lock_guard lock(alMutex());
        try {
            install(output, loopback, lost);
        } catch (const std::exception &) {
            return;
        }
        after = current;
    }
    if (lost && after == was)
        return; // the same output came straight back: nothing to tell
    notify(lost ? was : QString(), after);
}

void OpenAlEngine::Private::notify(const QString &lost, const QString &now)
{
    OutputListener call;
    {
        std::lock_guard lock(alMutex());
        call = listener;
    }
    if (call)
        call({lost, now});
}

// Before a play: a paused device starts mixing again.
void OpenAlEngine::Private::resume()
{
    lastSound = steady_clock::now();
    if (!paused)
        return;
    paused = false;
    if (silent)
        setRendererIdle(false);
    else if (auto resumeDevice
        = reinterpret_cast<LPALCDEVICERESUMESOFT>(alcGetProcAddress(device, "alcDeviceResumeSOFT")))
        resumeDevice(device);
}

void OpenAlEngine::Private::close()
{
    {
        std::lock_guard lock(watchMutex);
        stopWatching = true;
    }
    watchWake.notify_all();
    decoder.clear();
    decoder.waitForDone();
    for (Sound &sound : sounds)
        if (sound.claimed.load())
            sound.done.waitForFinished(); // a wanted sound still decoding elsewhere
    {
        std::lock_guard lock(openingMutex);
        if (opening)
            opening->waitForFinished();
    }
    if (watcher.joinable())
        watcher.join();
    if (renderer.joinable())
        stopRenderer();
    {
        ContextGuard guard(context);
        dropFaded(true);
        for (auto &[voice, state] : voices)
            freeSource(state.source);
        voices.clear();
        for (const Sound &sound : sounds)
            if (sound.id)
                alDeleteBuffers(1, &sound.id);
        sounds.clear();
    }
    std::lock_guard lock(alMutex());
    if (!context)
        return;
    if (alcGetCurrentContext() == context)
        alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    context = nullptr;
    device = nullptr;
}

void OpenAlEngine::Private::requireStarted() const
{
    if (!context)
        throw std::logic_error("the audio engine has not been started");
}

// Runs on a decoder thread, or wherever the sound is wanted first; the second caller returns at once.
void OpenAlEngine::Private::decode(Sound &sound)
{
    takeOver(&sound);
    if (sound.claimed.exchange(true))
        return;
    const QByteArray bytes = std::exchange(sound.encoded, QByteArray());
    std::string error;
    DecodedAudio audio;
    try {
        audio = decodeAudio(bytes);
        if (audio.samples.size() * sizeof(std::int16_t) > std::size_t(INT_MAX))
            throw std::runtime_error("the sound is too long");
    } catch (const std::exception &e) {
        error = sound.name.toStdString() + ": " + e.what();
    }
    {
        ContextGuard guard(context);
        if (error.empty() && !context)
            error = "the audio engine has stopped";
        const ALenum format = audio.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        ALuint id = 0;
        if (error.empty()) {
            alGenBuffers(1, &id);
            if (alGetError() != AL_NO_ERROR)
                error = sound.name.toStdString() + ": out of audio buffers";
        }
        if (error.empty()) {
            alBufferData(id, format, audio.samples.data(),
                ALsizei(audio.samples.size() * sizeof(std::int16_t)), ALsizei(audio.sampleRate));
            if (alGetError() != AL_NO_ERROR) {
                alDeleteBuffers(1, &id);
                error = sound.name.toStdString() + ": the audio engine refused the sound";
            }
        }
        if (error.empty()) {
            sound.id = id;
            sound.rate = ALsizei(audio.sampleRate);
            sound.frames = audio.frames();
            sound.format = format;
            sound.samples = std::move(audio.samples);
        }
        sound.error = std::move(error);
    }
    sound.decoded.finish();
}

OpenAlEngine::Private::Sound &OpenAlEngine::Private::sound(Source source)
{
    if (source == 0 || source > sounds.size())
        throw std::invalid_argument("no such sound");
    return sounds[source - 1];
}

// Completes once the sound is decoded, decoding it at once, ahead of the queue, if needed.
QFuture<void> OpenAlEngine::Private::want(Sound &sound)
{
    if (!sound.claimed.load()) {
        handOver(&sound);
        QThreadPool::globalInstance()->start([this, &sound] { decode(sound); });
    }
    return sound.done;
}

// A new OpenAL source playing the sound from `offset` (frames), at full volume, centred, not
// looped; 0 when it cannot. With alMutex held and the context current.
ALuint OpenAlEngine::Private::startSource(const Sound &sound, ALint offset)
{
    ALuint id = 0;
    alGenSources(1, &id);
    if (alGetError() != AL_NO_ERROR)
        return 0;
    alSourcef(id, AL_GAIN, 1.0f);
    alSourcef(id, AL_PITCH, 1.0f);
    alSourcei(id, AL_LOOPING, AL_FALSE);
    // Centred: at the listener, which hears it straight ahead.
    alSourcei(id, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(id, AL_POSITION, 0.0f, 0.0f, 0.0f);
    if (directChannels)
        alSourcei(id, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    alSourcei(id, AL_BUFFER, ALint(sound.id));
    if (offset > 0)
        alSourcei(id, AL_SAMPLE_OFFSET, offset);
    alSourcePlay(id);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &id);
        return 0;
    }
    return id;
}

void OpenAlEngine::Private::deleteVoice(std::unordered_map<Voice, VoiceState>::iterator it)
{
    freeSource(it->second.source);
    voices.erase(it);
}

// Cutting a source mid-wave is heard as a click. OpenAL Soft moves a source's gain to a new value
// over one mixing period, so a stopped voice is turned down to silence instead, and its source is
// stopped once that ramp has surely been mixed.
void OpenAlEngine::Private::fadeOut(std::unordered_map<Voice, VoiceState>::iterator it)
{
    const auto now = steady_clock::now();
    if (fading.size() >= maxFading) {
        // Triggered faster than fades end: the oldest has had the most time to fade.
        freeSource(fading.front().source);
        fading.erase(fading.begin());
    }
    alSourcef(it->second.source, AL_GAIN, 0.0f);
    fading.push_back({it->second.source, now + fadeTime});
    voices.erase(it);
    lastSound = now;
}

// With alMutex held and the context current.
void OpenAlEngine::Private::dropFaded(bool all)
{
    const auto now = steady_clock::now();
    std::erase_if(fading, [&](const Fading &f) {
        if (!all && f.until > now)
            return false;
        freeSource(f.source);
        return true;
    });
}

// Voices that ended by themselves give their OpenAL sources back.
void OpenAlEngine::Private::sweepEnded()
{
    if (!connected())
        return; // the lost device stopped them all; they are moved, not ended
    dropFaded(false);
    for (auto it = voices.begin(); it != voices.end();) {
        ALint state = AL_STOPPED;
        alGetSourcei(it->second.source, AL_SOURCE_STATE, &state);
        auto next = std::next(it);
        if (state == AL_STOPPED)
            deleteVoice(it);
        it = next;
    }
}

microseconds OpenAlEngine::Private::followedPosition(const VoiceState &voice) const
{
    return duration_cast<microseconds>(steady_clock::now() - voice.startedAt);
}

OpenAlEngine::OpenAlEngine()
    : d(std::make_unique<Private>())
{
    d->decoder.setMaxThreadCount(1);
}

OpenAlEngine::~OpenAlEngine()
{
    d->close();
}

OpenAlEngine &OpenAlEngine::instance()
{
    static OpenAlEngine engine;
    return engine;
}

void OpenAlEngine::beginStart()
{
    d->beginOpening();
}

QCoro::Task<void> OpenAlEngine::start()
{
    // Lambdas and other temporaries stay out of co_await expressions: GCC 12 destroys them twice.
    QFuture<Private::Opened> opening = d->beginOpening();
    const Private::Opened opened = co_await opening;
    if (opened.error)
        std::rethrow_exception(opened.error);
    if (opened.fellBack && !d->announced.exchange(true))
        qInfo().noquote() << "Blorptastic: no audio output device found; playing silently.";
}

QCoro::Task<AudioEngine::Source> OpenAlEngine::load(QString name, QByteArray bytes)
{
    {
        std::lock_guard lock(alMutex());
        d->requireStarted();
    }
    // Only the header is read here, so that bytes that are no sound at all fail the load; the
    // samples are decoded on the decoder thread.
    try {
        checkAudio(bytes);
    } catch (const std::exception &e) {
        throw std::runtime_error(name.toStdString() + ": " + e.what());
    }
    Private::Sound *sound = nullptr;
    Source source = 0;
    {
        std::lock_guard lock(alMutex());
        d->requireStarted();
        sound = &d->sounds.emplace_back();
        source = Source(d->sounds.size());
    }
    sound->name = name;
    sound->encoded = bytes;
    sound->decoded.start();
    sound->done = sound->decoded.future();
    Private *p = d.get();
    handOver(sound);
    d->decoder.start([p, sound] {
        yieldToForeground();
        p->decode(*sound);
    });
    co_return source;
}

QCoro::Task<AudioEngine::Voice> OpenAlEngine::play(Source source)
{
    Private::Sound *sound = nullptr;
    {
        std::lock_guard lock(alMutex());
        d->requireStarted();
        sound = &d->sound(source);
    }
    QFuture<void> decoded = d->want(*sound);
    co_await decoded;

    ContextGuard guard(d->context);
    d->requireStarted();
    if (!sound->error.empty())
        throw std::runtime_error(sound->error);
    d->sweepEnded();
    d->resume();
    const ALuint id = d->startSource(*sound, 0);
    if (!id)
        throw std::runtime_error("the sound could not be started");
    const Voice voice = d->nextVoice++;
    d->voices.emplace(voice, Private::VoiceState{id, sound, steady_clock::now()});
    co_return voice;
}

void OpenAlEngine::stop(Voice voice)
{
    ContextGuard guard(d->context);
    if (auto it = d->voices.find(voice); it != d->voices.end())
        d->fadeOut(it);
}

microseconds OpenAlEngine::length(Source source) const
{
    Private::Sound *sound = nullptr;
    {
        std::lock_guard lock(alMutex());
        sound = &d->sound(source);
    }
    // The exact length is known once decoded; normally play has waited for that already.
    d->want(*sound).waitForFinished();
    std::lock_guard lock(alMutex());
    if (!sound->error.empty())
        throw std::runtime_error(sound->error);
    return microseconds(sound->frames * 1'000'000 / sound->rate);
}

microseconds OpenAlEngine::position(Voice voice)
{
    ContextGuard guard(d->context);
    auto it = d->voices.find(voice);
    if (it == d->voices.end())
        return microseconds(0);
    if (!d->connected())
        return d->followedPosition(it->second);
    ALint offset = 0;
    alGetSourcei(it->second.source, AL_SAMPLE_OFFSET, &offset);
    return microseconds(std::int64_t(offset) * 1'000'000 / it->second.sound->rate);
}

bool OpenAlEngine::isValid(Voice voice)
{
    ContextGuard guard(d->context);
    auto it = d->voices.find(voice);
    if (it == d->voices.end())
        return false;
    if (!d->connected()) {
        // The device is gone and about to be replaced: the voice lives on by the clock.
        const Private::Sound &sound = *it->second.sound;
        return d->followedPosition(it->second) < microseconds(sound.frames * 1'000'000 / sound.rate);
    }
    ALint state = AL_STOPPED;
    alGetSourcei(it->second.source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING || state == AL_PAUSED)
        return true;
    d->deleteVoice(it);
    return false;
}

QStringList OpenAlEngine::outputs()
{
    return deviceList();
}

void OpenAlEngine::chooseOutput(const QString &name)
{
    std::lock_guard switchLock(d->switching);
    {
        std::lock_guard lock(alMutex());
        d->chosen = name;
        if (!d->context)
            return; // used when the device opens
    }
    // An output that is not there is waited for on the default one.
    const QString target = !name.isEmpty() && deviceList().contains(name)
        ? name
        : QString::fromUtf8(alcGetString(nullptr, ALC_DEFAULT_ALL_DEVICES_SPECIFIER));
    {
        std::lock_guard lock(alMutex());
        if (!d->silent && d->connected() && d->current == target)
            return;
    }
    ALCdevice *output = d->openPreferred();
    if (!output)
        return; // nothing opens now; the watcher keeps trying
    std::lock_guard lock(alMutex());
    d->install(output, false, !d->connected());
}

void OpenAlEngine::setVolume(float volume)
{
    ContextGuard guard(d->context);
    d->volume = std::clamp(volume, 0.0f, 1.0f);
    if (d->context)
        alListenerf(AL_GAIN, d->volume);
}

AudioEngine::OutputStatus OpenAlEngine::outputStatus() const
{
    std::lock_guard lock(alMutex());
    return {d->chosen, d->current, d->silent, d->volume};
}

void OpenAlEngine::setOutputListener(OutputListener listener)
{
    std::lock_guard lock(alMutex());
    d->listener = std::move(listener);
}

bool OpenAlEngine::isSilent() const
{
    std::lock_guard lock(alMutex());
    return d->silent;
}

bool OpenAlEngine::isIdle() const
{
    std::lock_guard lock(alMutex());
    return d->paused;
}

int OpenAlEngine::bufferFrames()
{
    return periodFrames * periodCount;
}

void OpenAlEngine::configureBackend(const QString &configFolder)
{
    if (!qEnvironmentVariableIsEmpty("ALSOFT_CONF"))
        return; // someone chose a configuration on purpose
    const QString path = QDir(configFolder).filePath(QStringLiteral("alsoft.conf"));
    QDir().mkpath(configFolder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return; // OpenAL Soft's defaults: slower, but sound all the same
    // On PulseAudio a stream that may not be moved is reported lost when its output goes,
    // so the watcher puts the sound where the user wants it rather than the server.
    file.write(QStringLiteral("# Written by Blorptastic at each start.\n"
                              "[general]\nperiod_size = %1\nperiods = %2\n"
                              "[pulse]\nallow-moves = false\nspawn-server = false\n")
                   .arg(periodFrames)
                   .arg(periodCount)
                   .toUtf8());
    if (file.commit())
        qputenv("ALSOFT_CONF", QFile::encodeName(path));
}

} // namespace blorp
