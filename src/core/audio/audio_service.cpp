#include "core/audio/audio_service.h"

#include "core/audio/engine/mixer_engine.h"

#include <QMetaType>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <QCoro/QCoroFuture>

#include <cstdlib>
#include <stdexcept>

namespace blorp {

using namespace std::chrono;

namespace {
constexpr milliseconds pollPeriod(50);
// The poll reports a position only once it has moved by more than this since the last report.
constexpr milliseconds positionStep(30);
AudioEngine *applicationEngine = nullptr;
bool serviceMade = false;
} // namespace

AudioService &AudioService::instance()
{
    static AudioService *const service = _internal();
    return *service;
}

void AudioService::useEngine(AudioEngine &engine)
{
    // Later, the service would go on over the engine it was made with, and the program's play nowhere.
    if (serviceMade)
        throw std::logic_error("the audio service plays through its engine already");
    applicationEngine = &engine;
}

AudioService *AudioService::_internal()
{
    serviceMade = true;
    if (!applicationEngine)
        applicationEngine = new MixerEngine(nullptr);
    return new AudioService(*applicationEngine);
}

AudioService::AudioService(AudioEngine &engine, QObject *parent)
    : QObject(parent)
    , _engine(engine)
{
    qRegisterMetaType<std::chrono::microseconds>("std::chrono::microseconds");
}

QCoro::Task<void> AudioService::init()
{
    QPointer<AudioService> self(this);
    while (!_isInitialized) {
        if (_starting) {
            // Another init is waiting for the engine: wait with it, then look again.
            const QFuture<void> pending = *_starting;
            co_await pending;
            if (!self)
                co_return;
            continue;
        }
        QPromise<void> started;
        started.start();
        _starting = started.future();
        try {
            co_await _engine.start();
        } catch (...) {
            if (self)
                _starting.reset();
            started.finish();
            throw;
        }
        started.finish();
        if (!self)
            co_return;
        _starting.reset();
        _isInitialized = true;
        _startPositionPolling();
    }
}

QCoro::Task<void> AudioService::loadFromBytes(QString path, QByteArray bytes)
{
    if (!_isInitialized)
        throw std::logic_error("AudioService not initialized. Call init() first.");
    if (_sources.contains(path))
        co_return;
    if (auto pending = _loading.constFind(path); pending != _loading.cend()) {
        // The same clip is being loaded already; share that outcome.
        // A copy, not a reference: the hash may change while this waits.
        const QFuture<void> loading = *pending; // NOLINT(performance-unnecessary-copy-initialization)
        co_await loading;
        co_return;
    }

    QPointer<AudioService> self(this);
    QPromise<void> loaded;
    loaded.start();
    _loading.insert(path, loaded.future());
    std::optional<AudioEngine::Source> source;
    try {
        source = co_await _engine.load(path, bytes);
    } catch (const std::exception &) {
        // A clip that cannot be loaded simply cannot be played; a later call tries again.
    }
    if (self) {
        if (source)
            _sources.insert(path, *source);
        _loading.remove(path);
    }
    loaded.finish();
}

QCoro::Task<bool> AudioService::play(QString path)
{
    return _start(std::move(path), false);
}

QCoro::Task<bool> AudioService::preview(QString path)
{
    return _start(std::move(path), true);
}

QCoro::Task<bool> AudioService::_start(QString path, bool speakersOnly)
{
    if (!_isInitialized)
        co_return false;
    const auto found = _sources.constFind(path);
    if (found == _sources.cend())
        co_return false;
    const AudioEngine::Source source = *found;

    if (_currentHandle) {
        _engine.stop(*_currentHandle);
        _currentHandle.reset();
    }

    QPointer<AudioService> self(this);
    std::optional<AudioEngine::Voice> voice;
    try {
        if (speakersOnly)
            voice = co_await _engine.playOnSpeakers(source);
        else
            voice = co_await _engine.play(source);
    } catch (const std::exception &) { }
    if (!self)
        co_return false;

    if (_currentHandle) {
        // Another play finished while this one waited; only one voice may sound.
        _engine.stop(*_currentHandle);
        _currentHandle.reset();
    }
    if (voice) {
        try {
            const microseconds duration = _engine.length(source);
            _currentHandle = voice;
            _emitPlaying(true);
            _emitDuration(duration);
            co_return true;
        } catch (const std::exception &) {
            _engine.stop(*voice);
        }
    }
    _emitPlaying(false);
    co_return false;
}

void AudioService::stop()
{
    if (!_currentHandle)
        return;
    _engine.stop(*_currentHandle);
    _currentHandle.reset();
    _emitPlaying(false);
}

microseconds AudioService::position() const
{
    if (!_currentHandle)
        return microseconds(0);
    try {
        return _engine.position(*_currentHandle);
    } catch (const std::exception &) {
        return microseconds(0);
    }
}

void AudioService::_startPositionPolling()
{
    delete _positionTimer;
    _positionTimer = new QTimer(this);
    _positionTimer->setInterval(pollPeriod);
    _positionTimer->setTimerType(Qt::PreciseTimer);
    connect(_positionTimer, &QTimer::timeout, this, &AudioService::_pollPosition);
    _positionTimer->start();
}

void AudioService::_pollPosition()
{
    if (!_currentHandle)
        return;
    bool valid = false;
    try {
        valid = _engine.isValid(*_currentHandle);
    } catch (const std::exception &) {
        return;
    }
    if (valid) {
        const microseconds now = position();
        // Whole milliseconds, truncated toward zero.
        const auto moved = duration_cast<milliseconds>(now - _lastPosition);
        if (std::abs(moved.count()) > positionStep.count()) {
            _lastPosition = now;
            _emitPosition(now);
        }
        return;
    }
    _currentHandle.reset();
    _emitPlaying(false);
    _lastPosition = microseconds(0);
}

void AudioService::_emitPlaying(bool playing)
{
    QMetaObject::invokeMethod(
        this, [this, playing] { emit onPlayingChanged(playing); }, Qt::QueuedConnection);
}

void AudioService::_emitDuration(microseconds duration)
{
    QMetaObject::invokeMethod(
        this, [this, duration] { emit onDurationChanged(duration); }, Qt::QueuedConnection);
}

void AudioService::_emitPosition(microseconds position)
{
    QMetaObject::invokeMethod(
        this, [this, position] { emit onPositionChanged(position); }, Qt::QueuedConnection);
}

} // namespace blorp
