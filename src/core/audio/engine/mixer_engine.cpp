#include "core/audio/engine/mixer_engine.h"

#include "core/audio/engine/audio_decoder.h"
#include "core/audio/engine/sound_bank.h"
#include "core/audio/mix/mixer.h"
#include "core/audio/output/silent_output.h"

#include <QDebug>
#include <QPromise>
#include <QTimer>

#include <QCoro/QCoroFuture>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace blorp {

using namespace std::chrono;

namespace {

// How often the watcher looks at the output, and how often it looks for a better one (the
// chosen one while on another, any while silent): both well inside the 1 s promised. While
// nothing plays, nothing loads and the output is the one wanted, it rests instead until a play,
// a load, a choice or the output's loss wakes it, so the idle program does not wake for it.
constexpr milliseconds watchPeriod(100);
constexpr milliseconds retryPeriod(400);
// The output goes inactive this long after the last voice ended.
constexpr milliseconds idleAfter(1000);
// A play that finds the command queue full waits this long for the mix to take commands.
constexpr milliseconds queueWait(1000);
// Loading is over once nothing more has been loaded or decoded for this long.
constexpr milliseconds loadingSettles(1000);
// start() waits this long for the server's output, then plays silently until it comes.
constexpr milliseconds startPatience(1500);
// Closing waits this long for the engine's thread; one stuck in a server's call is left behind.
constexpr milliseconds quitPatience(600);

// Engines whose thread was stuck in a server's call when they closed: what that thread uses
// stays, reachable from here, should the call ever return.
std::mutex abandonedMutex;
std::vector<const void *> &abandoned()
{
    static auto *list = new std::vector<const void *>;
    return *list;
}

} // namespace

struct MixerEngine::Private
{
    using Sound = SoundBank::Sound;
    struct VoiceState
    {
        const Sound *sound;
        std::optional<std::int64_t> startedAt; // on the mix's clock
        std::optional<std::int64_t> endedAt;
    };

    explicit Private(OutputFactory factory)
        : serverOutputs(std::move(factory))
    { }

    Mixer mixer;
    const OutputFactory serverOutputs;

    // Guards everything below that more than one thread touches. Only the engine's thread calls
    // into an output (opening, listing, waking, closing: all of them may wait on the server);
    // everyone else reads what it left here.
    mutable std::mutex mutex;
    std::condition_variable commands;
    std::atomic<bool> watcherResting{false}; // the watcher sleeps until woken
    std::unique_ptr<AudioOutput> output; // replaced on the engine's thread only
    SoundServer kind = SoundServer::None; // of `output`
    QString target; // what the output was started on; empty for the system default
    QString chosen;
    QString current;
    QStringList devices; // what the server offered when last asked
    bool started = false;
    bool idle = false;
    float volume = 1.0f;
    bool evenLoudness = false;
    std::unordered_map<QString, double> clipGains; // dB, by the name a sound is loaded under
    steady_clock::time_point lastSound = steady_clock::now();
    OutputListener listener;
    std::function<void()> loadingDone;
    std::unordered_map<Voice, VoiceState> voices;
    Voice nextVoice = 1;
    // Commands for the engine's thread.
    bool wakeWanted = false;
    bool choiceChanged = false;
    bool lookAgain = false; // a load, a play, a lost output: the resting thread looks at once
    bool stopping = false;
    bool finished = false; // the engine's thread has returned
    std::condition_variable finishedWake;

    std::thread worker;
    std::atomic<bool> announced{false};
    // Finished once the first attempt at a server's output is over, or given up on.
    struct FirstOpen
    {
        FirstOpen() { promise.start(); }
        std::mutex mutex;
        QPromise<bool> promise; // true when it found no server
        bool done = false;
        // False when it was over already (given up on).
        bool finish(bool silent)
        {
            std::lock_guard lock(mutex);
            if (done)
                return false;
            done = true;
            promise.addResult(silent);
            promise.finish();
            return true;
        }
    };
    std::shared_ptr<FirstOpen> firstOpen = std::make_shared<FirstOpen>();

    SoundBank sounds; // a source is a sound's number there
    // Lets a play that waited for its decode find out, on the thread it awaits on, that the
    // engine has gone meanwhile (it is destroyed on that thread too).
    std::shared_ptr<const bool> lifetime = std::make_shared<const bool>(true);

    void beginStart();
    void run();
    // A started output on `wanted` if the server has it, else on its default, else silence.
    std::unique_ptr<AudioOutput> openOutput(const QString &wanted, QString &startedOn);
    // Puts a new output in place of the old one. Returns where it plays.
    QString replace(std::unique_ptr<AudioOutput> next, const QString &startedOn);
    void follow(); // the chosen output, now
    void refreshDevices();
    // One look; true when the thread may rest until woken.
    bool watch(steady_clock::time_point &lastRetry);
    // From any thread but the audio one: the engine's thread looks again at once.
    void wake();
    void notify(const QString &lost, const QString &now, bool quiet = false);
    // Nothing went or came, but what listeners read has changed (the list, the choice).
    void notifyChanged();
    void sweep(); // with mutex held
    void drainEvents(); // with mutex held
    bool alive(const VoiceState &voice) const;
    // How a voice of `sound` is heard now (with mutex held).
    Mixer::VoiceGains gainsFor(const Sound &sound) const;
    // Hands the voices of the sounds `which` picks their gains as they are now (mutex held).
    void regain(const std::function<bool(const Sound &)> &which);
    // False when the engine's thread is stuck in a call to a server that does not answer.
    bool close();
    void requireStarted() const;
};

// On the calling thread: the engine plays at once, silently in real time, and its own thread
// looks for the server's output.
void MixerEngine::Private::beginStart()
{
    std::unique_lock lock(mutex);
    if (worker.joinable() || stopping)
        return;
    auto silent = std::make_unique<SilentOutput>();
    silent->start(mixer, QString());
    output = std::move(silent);
    kind = SoundServer::None;
    started = true;
    lastSound = steady_clock::now();
    worker = std::thread([this] { run(); });
}

void MixerEngine::Private::run()
{
    QString wanted;
    {
        std::lock_guard lock(mutex);
        wanted = chosen;
        choiceChanged = false;
    }
    QString startedOn;
    std::unique_ptr<AudioOutput> first = openOutput(wanted, startedOn);
    const bool silent = first->server() == SoundServer::None;
    QString playingOn;
    if (silent)
        first->close();
    else
        playingOn = replace(std::move(first), startedOn);
    refreshDevices();
    // A server that answered only after start() stopped waiting joins now, and says so.
    if (!firstOpen->finish(silent) && !silent)
        notify(QString(), playingOn);

    auto lastRetry = steady_clock::now();
    bool rest = false;
    for (;;) {
        bool wake = false;
        bool follow = false;
        {
            std::unique_lock lock(mutex);
            const auto woken = [this] { return stopping || wakeWanted || choiceChanged || lookAgain; };
            if (rest) {
                watcherResting.store(true, std::memory_order_release);
                commands.wait(lock, woken);
                watcherResting.store(false, std::memory_order_release);
            } else
                commands.wait_for(lock, watchPeriod, woken);
            lookAgain = false;
            if (stopping)
                break;
            wake = std::exchange(wakeWanted, false) && output;
            follow = std::exchange(choiceChanged, false);
        }
        if (wake)
            output->setActive(true);
        if (follow)
            this->follow();
        rest = watch(lastRetry);
    }
    std::unique_ptr<AudioOutput> last;
    {
        std::lock_guard lock(mutex);
        last = std::move(output);
    }
    if (last)
        last->close();
    std::lock_guard lock(mutex);
    finished = true;
    finishedWake.notify_all();
}

std::unique_ptr<AudioOutput> MixerEngine::Private::openOutput(const QString &wanted, QString &startedOn)
{
    if (serverOutputs) {
        for (const bool onWanted : {true, false}) {
            if (onWanted && wanted.isEmpty())
                continue;
            std::unique_ptr<AudioOutput> next = serverOutputs();
            if (!next)
                break;
            if (onWanted && !next->devices().contains(wanted))
                continue;
            next->setOnLost([this] { wake(); });
            try {
                next->start(mixer, onWanted ? wanted : QString());
                startedOn = onWanted ? wanted : QString();
                return next;
            } catch (const std::exception &) {
                next->close();
            }
        }
    }
    startedOn.clear();
    auto silent = std::make_unique<SilentOutput>();
    silent->start(mixer, QString());
    return silent;
}

QString MixerEngine::Private::replace(std::unique_ptr<AudioOutput> next, const QString &startedOn)
{
    std::unique_ptr<AudioOutput> old;
    QString now = next->current();
    const SoundServer nextKind = next->server();
    {
        std::lock_guard lock(mutex);
        old = std::exchange(output, std::move(next));
        kind = nextKind;
        target = startedOn;
        current = now;
        idle = false;
        lastSound = steady_clock::now();
    }
    // The old output stops driving the mix only now, so the voices go on without a gap.
    if (old)
        old->close();
    return now;
}

void MixerEngine::Private::follow()
{
    QString name;
    QString on;
    AudioOutput *playing = nullptr;
    {
        std::lock_guard lock(mutex);
        name = chosen;
        on = target;
        playing = output.get();
    }
    if (!playing || playing->server() == SoundServer::None)
        return; // the watcher takes the chosen one when a server comes
    // An output that is not there is waited for on the default one.
    const QString wanted = !name.isEmpty() && playing->devices().contains(name) ? name : QString();
    if (wanted == on && playing->connected())
        return;
    // The old output stops asking for the mix first, so that no block of it goes to both.
    playing->setActive(false);
    QString startedOn;
    replace(openOutput(wanted, startedOn), startedOn);
    notifyChanged(); // the choice has taken effect
}

void MixerEngine::Private::refreshDevices()
{
    AudioOutput *playing = nullptr;
    {
        std::lock_guard lock(mutex);
        playing = output.get();
    }
    QStringList now;
    if (playing && playing->server() != SoundServer::None)
        now = playing->devices();
    bool changed = false;
    {
        std::lock_guard lock(mutex);
        changed = devices != now;
        devices = now;
    }
    if (changed)
        notifyChanged();
}

void MixerEngine::Private::wake()
{
    std::lock_guard lock(mutex);
    lookAgain = true;
    commands.notify_one();
}

bool MixerEngine::Private::watch(steady_clock::time_point &lastRetry)
{
    if (sounds.settled(loadingSettles)) {
        std::function<void()> done;
        {
            std::lock_guard lock(mutex);
            done = loadingDone;
        }
        if (done)
            done();
    }
    AudioOutput *playing = nullptr;
    bool goIdle = false;
    bool resting = false;
    {
        std::lock_guard lock(mutex);
        sweep();
        const bool quiet = voices.empty() && mixer.voicesSounding() == 0 && !mixer.commandsPending();
        // Counted from the end of the last sound, not from its play: a long clip's last block is
        // still in the server's buffer when the mix has done with it.
        if (!quiet)
            lastSound = steady_clock::now();
        else if (!idle && output && steady_clock::now() - lastSound >= idleAfter) {
            idle = true;
            goIdle = true;
        }
        playing = output.get();
        resting = idle && !sounds.unsettled();
    }
    if (goIdle)
        playing->setActive(false);

    QString was;
    QString wanted;
    {
        std::lock_guard lock(mutex);
        was = current;
        wanted = chosen;
    }
    if (!playing)
        return false;
    const bool silent = playing->server() == SoundServer::None;
    if (!playing->connected()) {
        QString startedOn;
        const QString after = replace(openOutput(wanted, startedOn), startedOn);
        lastRetry = steady_clock::now();
        refreshDevices();
        if (after != was)
            notify(was, after);
        return false;
    }
    // Silent, or away from the chosen output, it keeps looking for a better one.
    const bool rest = resting && !silent && (wanted.isEmpty() || was == wanted);
    if (steady_clock::now() - lastRetry < retryPeriod)
        return rest;
    lastRetry = steady_clock::now();
    if (silent) {
        // Any output at all is better than silence.
        QString startedOn;
        std::unique_ptr<AudioOutput> next = openOutput(wanted, startedOn);
        if (next->server() == SoundServer::None) {
            next->close();
            return false;
        }
        notify(QString(), replace(std::move(next), startedOn));
        refreshDevices();
        return false;
    }
    refreshDevices();
    // On the system default the server moves the stream when the desktop's default changes.
    if (const QString now = playing->current(); !now.isEmpty() && now != was) {
        {
            std::lock_guard lock(mutex);
            current = now;
        }
        was = now;
        notifyChanged();
    }
    if (!wanted.isEmpty() && was != wanted && playing->devices().contains(wanted)) {
        playing->setActive(false); // no block of the mix goes to both
        QString startedOn;
        const QString after = replace(openOutput(wanted, startedOn), startedOn);
        if (after != was)
            notify(QString(), after);
        return false;
    }
    return rest;
}

void MixerEngine::Private::notify(const QString &lost, const QString &now, bool quiet)
{
    OutputListener call;
    {
        std::lock_guard lock(mutex);
        call = listener;
    }
    if (call)
        call({lost, now, quiet});
}

void MixerEngine::Private::notifyChanged()
{
    notify(QString(), QString(), true);
}

void MixerEngine::Private::drainEvents()
{
    while (const auto event = mixer.nextEvent()) {
        const auto it = voices.find(event->voice);
        if (it == voices.end())
            continue;
        if (event->kind == Mixer::Event::Started)
            it->second.startedAt = event->at;
        else
            it->second.endedAt = event->at;
    }
}

bool MixerEngine::Private::alive(const VoiceState &voice) const
{
    const std::int64_t heard = mixer.framesHeard();
    if (voice.endedAt && heard >= *voice.endedAt)
        return false;
    return !voice.startedAt || heard - *voice.startedAt < voice.sound->mix.frames();
}

Mixer::VoiceGains MixerEngine::Private::gainsFor(const Sound &sound) const
{
    const auto own = clipGains.find(sound.name);
    const double db = own == clipGains.end() ? 0.0 : own->second;
    const auto linear = [](double gain) { return float(std::pow(10.0, gain / 20.0)); };
    Mixer::VoiceGains gains;
    // The call is always even; the speakers at the switch, else the clip plays as it is, and
    // only a level of its own above 0 dB is held under the ceiling.
    gains.call = linear(db + sound.loudness.callGain);
    gains.speaker = linear(db + (evenLoudness ? sound.loudness.speakerGain : 0.0));
    gains.speakerFloor = evenLoudness ? 0.0f : 1.0f;
    return gains;
}

void MixerEngine::Private::regain(const std::function<bool(const Sound &)> &which)
{
    for (const auto &[voice, state] : voices)
        if (which(*state.sound))
            mixer.setGains(voice, gainsFor(*state.sound));
}

void MixerEngine::Private::sweep()
{
    drainEvents();
    std::erase_if(voices, [this](const auto &entry) { return !alive(entry.second); });
}

bool MixerEngine::Private::close()
{
    {
        std::unique_lock lock(mutex);
        stopping = true;
        commands.notify_all();
        if (worker.joinable() && !finishedWake.wait_for(lock, quitPatience, [this] { return finished; })) {
            // Stuck in a call to a server that does not answer: quitting does not wait for it.
            worker.detach();
            return false;
        }
    }
    if (worker.joinable())
        worker.join();
    firstOpen->finish(true);
    sounds.close();
    std::unique_ptr<AudioOutput> last;
    {
        std::lock_guard lock(mutex);
        last = std::move(output);
    }
    if (last)
        last->close();
    return true;
}

void MixerEngine::Private::requireStarted() const
{
    if (!started)
        throw std::logic_error("the audio engine has not been started");
}

MixerEngine::MixerEngine(OutputFactory serverOutputs)
    : d(std::make_unique<Private>(std::move(serverOutputs)))
{ }

MixerEngine::~MixerEngine()
{
    if (d->close())
        return;
    // Its thread still uses it: left to that thread, and no play waiting for a decode comes back
    // to this engine.
    d->lifetime.reset();
    std::lock_guard lock(abandonedMutex);
    abandoned().push_back(d.release());
}

void MixerEngine::beginStart()
{
    d->beginStart();
}

void MixerEngine::setLoadingDone(std::function<void()> done)
{
    std::lock_guard lock(d->mutex);
    d->loadingDone = std::move(done);
}

Mixer &MixerEngine::mixer()
{
    return d->mixer;
}

SoundServer MixerEngine::server() const
{
    std::lock_guard lock(d->mutex);
    return d->kind;
}

bool MixerEngine::isSilent() const
{
    return server() == SoundServer::None;
}

bool MixerEngine::isWatcherResting() const
{
    return d->watcherResting.load(std::memory_order_acquire);
}

bool MixerEngine::isIdle() const
{
    std::lock_guard lock(d->mutex);
    return d->idle;
}

QCoro::Task<void> MixerEngine::start()
{
    d->beginStart();
    // The engine plays already (silently); the server's output is waited for a little, so that
    // the first clips are heard, but a server that does not answer holds up nothing.
    const std::shared_ptr<Private::FirstOpen> first = d->firstOpen;
    QTimer::singleShot(startPatience, [first] { first->finish(false); });
    const QFuture<bool> opened = first->promise.future();
    const bool silent = co_await opened;
    if (silent && !d->announced.exchange(true))
        qInfo().noquote() << "Blorptastic: no audio output device found; playing silently.";
}

QStringList MixerEngine::listOutputs(std::chrono::milliseconds patience)
{
    {
        std::lock_guard lock(d->mutex);
        if (d->started)
            return d->devices;
    }
    if (!d->serverOutputs)
        return {};
    // Asked on a thread of its own, so that a server that does not answer is left behind.
    struct Answer
    {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<QStringList> list;
    };
    auto answer = std::make_shared<Answer>();
    std::thread([answer, factory = d->serverOutputs] {
        QStringList list;
        if (std::unique_ptr<AudioOutput> probe = factory()) {
            list = probe->devices();
            probe->close();
        }
        std::lock_guard lock(answer->mutex);
        answer->list = list;
        answer->ready.notify_all();
    }).detach();
    std::unique_lock lock(answer->mutex);
    answer->ready.wait_for(lock, patience, [&] { return answer->list.has_value(); });
    return answer->list.value_or(QStringList());
}

QCoro::Task<AudioEngine::Source> MixerEngine::load(QString name, QByteArray bytes)
{
    {
        std::lock_guard lock(d->mutex);
        d->requireStarted();
    }
    // Only the header is read here, so that bytes that are no sound at all fail the load; the
    // samples are decoded on the decoder thread.
    try {
        checkAudio(bytes);
    } catch (const std::exception &e) {
        throw std::runtime_error(name.toStdString() + ": " + e.what());
    }
    const Source source(d->sounds.add(std::move(name), std::move(bytes)));
    d->wake(); // it tells when the loading is over
    co_return source;
}

QCoro::Task<AudioEngine::Voice> MixerEngine::play(Source source)
{
    return _play(source, false);
}

QCoro::Task<AudioEngine::Voice> MixerEngine::playOnSpeakers(Source source)
{
    return _play(source, true);
}

QCoro::Task<AudioEngine::Voice> MixerEngine::_play(Source source, bool speakersOnly)
{
    Private::Sound *sound = nullptr;
    {
        std::lock_guard lock(d->mutex);
        d->requireStarted();
        sound = &d->sounds.at(source);
    }
    QFuture<void> decoded = d->sounds.want(*sound);
    const std::weak_ptr<const bool> engine = d->lifetime;
    co_await decoded;
    // The engine, its sounds with it, may have gone while this waited.
    if (engine.expired())
        throw std::runtime_error("the engine closed before the sound was decoded");
    if (!sound->ready.load(std::memory_order_acquire))
        throw std::runtime_error(sound->name.toStdString() + ": the engine closed before it was decoded");
    if (!sound->error.empty())
        throw std::runtime_error(sound->error);

    Voice voice = 0;
    Mixer::VoiceGains gains;
    {
        std::lock_guard lock(d->mutex);
        voice = d->nextVoice++;
        gains = d->gainsFor(*sound);
        d->voices.emplace(voice, Private::VoiceState{sound, std::nullopt, std::nullopt});
        d->lastSound = steady_clock::now();
        if (d->idle) {
            // Woken by the engine's thread: the call may wait on the server's loop.
            d->idle = false;
            d->wakeWanted = true;
        }
        // Either way it looks at once: it follows the voice to its end.
        d->lookAgain = true;
        d->commands.notify_one();
    }
    // The queue fills only when the mix has not been rendered for a long while (thousands of
    // commands); give the output a moment to catch up rather than lose the play.
    const auto deadline = steady_clock::now() + queueWait;
    while (!d->mixer.play(voice, &sound->mix, gains, speakersOnly)) {
        if (steady_clock::now() > deadline) {
            std::lock_guard lock(d->mutex);
            d->voices.erase(voice);
            throw std::runtime_error("the mixer is not taking commands");
        }
        std::this_thread::yield();
    }
    co_return voice;
}

void MixerEngine::stop(Voice voice)
{
    std::lock_guard lock(d->mutex);
    if (d->voices.erase(voice) == 0)
        return;
    d->lastSound = steady_clock::now();
    d->mixer.stop(voice);
}

microseconds MixerEngine::length(Source source) const
{
    // The exact length is known once decoded; normally play has waited for that already.
    Private::Sound *sound = &d->sounds.at(source);
    d->sounds.want(*sound).waitForFinished();
    if (!sound->ready.load(std::memory_order_acquire))
        throw std::runtime_error(sound->name.toStdString() + ": the engine closed before it was decoded");
    if (!sound->error.empty())
        throw std::runtime_error(sound->error);
    return sound->length;
}

microseconds MixerEngine::position(Voice voice)
{
    std::lock_guard lock(d->mutex);
    d->drainEvents();
    const auto it = d->voices.find(voice);
    if (it == d->voices.end() || !it->second.startedAt)
        return microseconds(0);
    const Private::VoiceState &state = it->second;
    std::int64_t frames
        = std::clamp<std::int64_t>(d->mixer.framesHeard() - *state.startedAt, 0, state.sound->mix.frames());
    if (state.endedAt)
        frames = std::min(frames, *state.endedAt - *state.startedAt);
    return microseconds(frames * 1'000'000 / Mixer::rate);
}

bool MixerEngine::isValid(Voice voice)
{
    std::lock_guard lock(d->mutex);
    d->drainEvents();
    const auto it = d->voices.find(voice);
    if (it == d->voices.end())
        return false;
    if (d->alive(it->second))
        return true;
    d->voices.erase(it);
    return false;
}

QStringList MixerEngine::outputs()
{
    // As the engine's thread last found them: asking the server may wait.
    std::lock_guard lock(d->mutex);
    return d->devices;
}

void MixerEngine::chooseOutput(const QString &name)
{
    std::lock_guard lock(d->mutex);
    d->chosen = name;
    // Taken by the engine's thread (or when the output opens); listeners hear when it has.
    d->choiceChanged = true;
    d->commands.notify_one();
}

void MixerEngine::setVolume(float volume)
{
    std::lock_guard lock(d->mutex);
    d->volume = std::clamp(volume, 0.0f, 1.0f);
    d->mixer.setOutputGain(d->volume);
}

void MixerEngine::setEvenLoudness(bool on)
{
    std::lock_guard lock(d->mutex);
    if (d->evenLoudness == on)
        return;
    d->evenLoudness = on;
    d->mixer.setPeakGuard(on);
    d->regain([](const Private::Sound &) { return true; });
}

void MixerEngine::setClipGain(const QString &name, double db)
{
    std::lock_guard lock(d->mutex);
    if (db == 0.0)
        d->clipGains.erase(name);
    else
        d->clipGains[name] = db;
    d->regain([&name](const Private::Sound &sound) { return sound.name == name; });
}

AudioEngine::OutputStatus MixerEngine::outputStatus() const
{
    std::lock_guard lock(d->mutex);
    const bool silent = d->started && d->kind == SoundServer::None;
    return {d->chosen, d->current, silent, d->volume};
}

AudioEngine::OutputHealth MixerEngine::outputHealth() const
{
    OutputHealth health;
    switch (server()) {
    case SoundServer::PipeWire:
        health.server = QStringLiteral("PipeWire");
        break;
    case SoundServer::PulseAudio:
        health.server = QStringLiteral("PulseAudio");
        break;
    case SoundServer::Capture:
        health.server = QStringLiteral("Capture");
        break;
    case SoundServer::None:
        break;
    }
    health.delayMs = double(d->mixer.outputDelay()) * 1000.0 / Mixer::rate;
    health.dropouts = d->mixer.dropouts();
    return health;
}

void MixerEngine::setOutputListener(OutputListener listener)
{
    std::lock_guard lock(d->mutex);
    d->listener = std::move(listener);
}

} // namespace blorp
