#pragma once

#include "core/audio/engine/audio_engine.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QTimer;

namespace blorp {

// The one shared playback service: one loaded source per clip, one voice at a time.
// Its three signals are always delivered queued, after the emitting call has returned.
class AudioService : public QObject
{
    Q_OBJECT

public:
    // Over the given engine, which must outlive the service. The application has its one made by
    // instance(); tests may make theirs over a scripted engine.
    explicit AudioService(AudioEngine &engine, QObject *parent = nullptr);

    // The application's service, made on first use over the engine handed to useEngine (else
    // over an engine of its own that plays silently); every user gets the same one, and it is
    // never disposed.
    static AudioService &instance();
    // The engine instance() plays through, which must live until the process ends; main hands
    // it the program's engine before anyone asks for the service (after that, it throws
    // std::logic_error).
    static void useEngine(AudioEngine &engine);

    QCoro::Task<void> init();
    // Throws std::logic_error("AudioService not initialized. Call init() first.") before init.
    QCoro::Task<void> loadFromBytes(QString path, QByteArray bytes);
    QCoro::Task<bool> play(QString path);
    // As play(), but heard on the speakers only, not in the microphone for calls.
    QCoro::Task<bool> preview(QString path);
    void stop();
    std::chrono::microseconds position() const;
    // A clip's level of its own in dB (see AudioEngine::setClipGain), by its path.
    void setClipGain(const QString &path, double db) { _engine.setClipGain(path, db); }

signals:
    void onPlayingChanged(bool playing);
    void onDurationChanged(std::chrono::microseconds duration);
    void onPositionChanged(std::chrono::microseconds position);

private:
    static AudioService *_internal();

    void _startPositionPolling();
    void _pollPosition();
    // Every event reaches its listeners later, from the event loop, in the order it was emitted.
    QCoro::Task<bool> _start(QString path, bool speakersOnly);
    void _emitPlaying(bool playing);
    void _emitDuration(std::chrono::microseconds duration);
    void _emitPosition(std::chrono::microseconds position);

    AudioEngine &_engine;
    QHash<QString, AudioEngine::Source> _sources;
    bool _isInitialized = false;
    std::optional<AudioEngine::Voice> _currentHandle;
    QTimer *_positionTimer = nullptr;
    std::chrono::microseconds _lastPosition{0};

    // Work in flight, so that overlapping calls wait for it instead of repeating it.
    std::optional<QFuture<void>> _starting;
    QHash<QString, QFuture<void>> _loading;
};

} // namespace blorp
