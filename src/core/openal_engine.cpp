#include "openal_engine.h"

#include "audio_decoder.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <QDebug>
#include <QPromise>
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
        if (auto set = setThreadContext())
            set(context);
        else
            alcMakeContextCurrent(context);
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

} // namespace

struct OpenAlEngine::Private
{
    // A loaded sound: its encoded bytes until a decoder thread has turned them into an OpenAL
    // buffer. Loading only queues the decode, so a long catalogue loads without waiting for it;
    // whoever needs the samples (play, length) waits for that one sound, moving it to the front.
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
    };
    struct VoiceState
    {
        ALuint source;
        ALsizei rate;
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
    std::deque<Sound> sounds; // a source is its index + 1; entries never move
    std::unordered_map<Voice, VoiceState> voices;
    Voice nextVoice = 1;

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

    QFuture<Opened> beginOpening();
    // Returns true when it had to fall back to silent rendering.
    bool open();
    void openLoopback();
    void renderLoop();
    void close();
    void decode(Sound &sound);
    Sound &sound(Source source); // with alMutex held; throws for an unknown source
    QFuture<void> want(Sound &sound);
    void requireStarted() const;
    void deleteVoice(std::unordered_map<Voice, VoiceState>::iterator it);
    void sweepEnded();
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
    std::lock_guard lock(alMutex());
    if (context)
        return false;
    ALCdevice *output = alcOpenDevice(nullptr);
    if (!output) {
        openLoopback();
        return true;
    }
    ALCcontext *created = alcCreateContext(output, nullptr);
    if (!created) {
        alcCloseDevice(output);
        throw std::runtime_error("could not set up audio output");
    }
    device = output;
    context = created;
    directChannels = (setThreadContext() ? setThreadContext()(context) : alcMakeContextCurrent(context))
        && alIsExtensionPresent("AL_SOFT_direct_channels");
    if (setThreadContext())
        setThreadContext()(nullptr);
    return false;
}

void OpenAlEngine::Private::openLoopback()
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
    if (!loopback || !renderSamples)
        throw std::runtime_error("no audio output device, and silent rendering could not start");
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
        ALC_SHORT_SOFT, ALC_FREQUENCY, loopbackRate, 0};
    ALCcontext *created
        = formatSupported && formatSupported(loopback, loopbackRate, ALC_STEREO_SOFT, ALC_SHORT_SOFT)
        ? alcCreateContext(loopback, attributes)
        : nullptr;
    if (!created) {
        alcCloseDevice(loopback);
        throw std::runtime_error("no audio output device, and silent rendering could not start");
    }
    device = loopback;
    context = created;
    silent = true;
    directChannels = (setThreadContext() ? setThreadContext()(context) : alcMakeContextCurrent(context))
        && alIsExtensionPresent("AL_SOFT_direct_channels");
    if (setThreadContext())
        setThreadContext()(nullptr);
    renderer = std::thread([this] { renderLoop(); });
}

// Pulls the mix out of the loopback device at the pace of the wall clock, so that voices
// advance and end in real time.
void OpenAlEngine::Private::renderLoop()
{
    std::vector<ALshort> block(std::size_t(renderBlockFrames) * 2);
    const auto begin = steady_clock::now();
    std::int64_t rendered = 0;
    std::unique_lock lock(renderMutex);
    while (!stopRendering) {
        const std::int64_t due
            = duration_cast<microseconds>(steady_clock::now() - begin).count() * loopbackRate / 1'000'000;
        while (rendered < due) {
            const auto frames = ALCsizei(std::min<std::int64_t>(renderBlockFrames, due - rendered));
            renderSamples(device, block.data(), frames);
            rendered += frames;
        }
        renderWake.wait_for(lock, milliseconds(5), [this] { return stopRendering; });
    }
}

void OpenAlEngine::Private::close()
{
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
    if (renderer.joinable()) {
        {
            std::lock_guard lock(renderMutex);
            stopRendering = true;
        }
        renderWake.notify_all();
        renderer.join();
    }
    {
        ContextGuard guard(context);
        for (auto &[voice, state] : voices) {
            alSourceStop(state.source);
            alDeleteSources(1, &state.source);
        }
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
        ALuint id = 0;
        if (error.empty()) {
            alGenBuffers(1, &id);
            if (alGetError() != AL_NO_ERROR)
                error = sound.name.toStdString() + ": out of audio buffers";
        }
        if (error.empty()) {
            alBufferData(id, audio.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16,
                audio.samples.data(), ALsizei(audio.samples.size() * sizeof(std::int16_t)),
                ALsizei(audio.sampleRate));
            if (alGetError() != AL_NO_ERROR) {
                alDeleteBuffers(1, &id);
                error = sound.name.toStdString() + ": the audio engine refused the sound";
            }
        }
        if (error.empty()) {
            sound.id = id;
            sound.rate = ALsizei(audio.sampleRate);
            sound.frames = audio.frames();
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
    if (!sound.claimed.load())
        QThreadPool::globalInstance()->start([this, &sound] { decode(sound); });
    return sound.done;
}

void OpenAlEngine::Private::deleteVoice(std::unordered_map<Voice, VoiceState>::iterator it)
{
    alSourceStop(it->second.source);
    alDeleteSources(1, &it->second.source);
    voices.erase(it);
}

// Voices that ended by themselves give their OpenAL sources back.
void OpenAlEngine::Private::sweepEnded()
{
    for (auto it = voices.begin(); it != voices.end();) {
        ALint state = AL_STOPPED;
        alGetSourcei(it->second.source, AL_SOURCE_STATE, &state);
        auto next = std::next(it);
        if (state == AL_STOPPED)
            deleteVoice(it);
        it = next;
    }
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

    ALuint id = 0;
    alGenSources(1, &id);
    if (alGetError() != AL_NO_ERROR)
        throw std::runtime_error("no free voice to play the sound");
    alSourcef(id, AL_GAIN, 1.0f);
    alSourcef(id, AL_PITCH, 1.0f);
    alSourcei(id, AL_LOOPING, AL_FALSE);
    // Centred: at the listener, which hears it straight ahead.
    alSourcei(id, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(id, AL_POSITION, 0.0f, 0.0f, 0.0f);
    if (d->directChannels)
        alSourcei(id, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    alSourcei(id, AL_BUFFER, ALint(sound->id));
    alSourcePlay(id);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &id);
        throw std::runtime_error("the sound could not be started");
    }
    const Voice voice = d->nextVoice++;
    d->voices.emplace(voice, Private::VoiceState{id, sound->rate});
    co_return voice;
}

void OpenAlEngine::stop(Voice voice)
{
    ContextGuard guard(d->context);
    if (auto it = d->voices.find(voice); it != d->voices.end())
        d->deleteVoice(it);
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
    ALint offset = 0;
    alGetSourcei(it->second.source, AL_SAMPLE_OFFSET, &offset);
    return microseconds(std::int64_t(offset) * 1'000'000 / it->second.rate);
}

bool OpenAlEngine::isValid(Voice voice)
{
    ContextGuard guard(d->context);
    auto it = d->voices.find(voice);
    if (it == d->voices.end())
        return false;
    ALint state = AL_STOPPED;
    alGetSourcei(it->second.source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING || state == AL_PAUSED)
        return true;
    d->deleteVoice(it);
    return false;
}

bool OpenAlEngine::isSilent() const
{
    std::lock_guard lock(alMutex());
    return d->silent;
}

} // namespace blorp
