#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class AudioEngine;
class QTimer;

// The one shared playback service: one loaded source per clip, one voice at a time.
// Its three signals are always delivered queued, after the emitting call has returned.
class AudioService : public QObject
{
    Q_OBJECT

public:
    static AudioService &instance();

    QCoro::Task<void> init();
    // Throws std::logic_error("AudioService not initialized. Call init() first.") before init.
    QCoro::Task<void> loadFromBytes(QString path, QByteArray bytes);
    QCoro::Task<bool> play(QString path);
    void stop();
    std::chrono::microseconds position() const;

signals:
    void onPlayingChanged(bool playing);
    void onDurationChanged(std::chrono::microseconds duration);
    void onPositionChanged(std::chrono::microseconds position);

private:
    AudioService();
    static AudioService *_internal();
    // (implementation fields follow)
};
