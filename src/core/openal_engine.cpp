#include "openal_engine.h"

#include "audio_decoder.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <QDebug>
#include <QException>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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

constexpr ALCint loopbackRate = 48000;
constexpr ALCsizei renderBlockFrames = 1024;

// QtConcurrent wraps exceptions that are not QExceptions; hand the original on.
[[noreturn]] void rethrowUnwrapped(const QUnhandledException &wrapped)
{
    if (wrapped.exception())
        std::rethrow_exception(wrapped.exception());
    throw std::runtime_error("audio work failed");
}

} // namespace

struct OpenAlEngine::Private
{
    struct Buffer
    {
        ALuint id;
        ALsizei rate;
        std::int64_t frames;
    };
    struct VoiceState
    {
        ALuint source;
        ALsizei rate;
    };

    // Guarded by alMutex().
    ALCdevice *device = nullptr;
    ALCcontext *context = nullptr;
    bool silent = false;
    bool directChannels = false;
    std::vector<Buffer> buffers;
    std::unordered_map<Voice, VoiceState> voices;
    Voice nextVoice = 1;

    // Loopback rendering.
    LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
    std::thread renderer;
    std::mutex renderMutex;
    std::condition_variable renderWake;
    bool stopRendering = false;

    // Returns true when it had to fall back to silent rendering.
    bool open();
    void openLoopback();
    void renderLoop();
    void close();
    Source upload(const QString &name, const DecodedAudio &audio);
    void requireStarted() const;
    void deleteVoice(std::unordered_map<Voice, VoiceState>::iterator it);
    void sweepEnded();
};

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
        for (const Buffer &buffer : buffers)
            alDeleteBuffers(1, &buffer.id);
        buffers.clear();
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

AudioEngine::Source OpenAlEngine::Private::upload(const QString &name, const DecodedAudio &audio)
{
    const std::size_t bytes = audio.samples.size() * sizeof(std::int16_t);
    if (bytes > std::size_t(INT_MAX))
        throw std::runtime_error(name.toStdString() + ": the sound is too long");
    ContextGuard guard(context);
    requireStarted();
    ALuint id = 0;
    alGenBuffers(1, &id);
    if (alGetError() != AL_NO_ERROR)
        throw std::runtime_error(name.toStdString() + ": out of audio buffers");
    alBufferData(id, audio.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, audio.samples.data(),
        ALsizei(bytes), ALsizei(audio.sampleRate));
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &id);
        throw std::runtime_error(name.toStdString() + ": the audio engine refused the sound");
    }
    buffers.push_back({id, ALsizei(audio.sampleRate), audio.frames()});
    return Source(buffers.size());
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
{ }

OpenAlEngine::~OpenAlEngine()
{
    d->close();
}

OpenAlEngine &OpenAlEngine::instance()
{
    static OpenAlEngine engine;
    return engine;
}

QCoro::Task<void> OpenAlEngine::start()
{
    Private *p = d.get();
    bool fellBack = false;
    // Lambdas and other temporaries stay out of co_await expressions: GCC 12 destroys them twice.
    QFuture<bool> opening = QtConcurrent::run([p] { return p->open(); });
    try {
        fellBack = co_await opening;
    } catch (const QUnhandledException &e) {
        rethrowUnwrapped(e);
    }
    if (fellBack)
        qInfo().noquote() << "Blorptastic: no audio output device found; playing silently.";
}

QCoro::Task<AudioEngine::Source> OpenAlEngine::load(QString name, QByteArray bytes)
{
    Private *p = d.get();
    {
        std::lock_guard lock(alMutex());
        p->requireStarted();
    }
    QFuture<Source> loading = QtConcurrent::run([p, name, bytes] {
        DecodedAudio audio;
        try {
            audio = decodeAudio(bytes);
        } catch (const std::exception &e) {
            throw std::runtime_error(name.toStdString() + ": " + e.what());
        }
        return p->upload(name, audio);
    });
    try {
        co_return co_await loading;
    } catch (const QUnhandledException &e) {
        rethrowUnwrapped(e);
    }
}

QCoro::Task<AudioEngine::Voice> OpenAlEngine::play(Source source)
{
    ContextGuard guard(d->context);
    d->requireStarted();
    if (source == 0 || source > d->buffers.size())
        throw std::invalid_argument("no such sound");
    const Private::Buffer &buffer = d->buffers[source - 1];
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
    alSourcei(id, AL_BUFFER, ALint(buffer.id));
    alSourcePlay(id);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &id);
        throw std::runtime_error("the sound could not be started");
    }
    const Voice voice = d->nextVoice++;
    d->voices.emplace(voice, Private::VoiceState{id, buffer.rate});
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
    std::lock_guard lock(alMutex());
    if (source == 0 || source > d->buffers.size())
        throw std::invalid_argument("no such sound");
    const Private::Buffer &buffer = d->buffers[source - 1];
    return microseconds(buffer.frames * 1'000'000 / buffer.rate);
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
