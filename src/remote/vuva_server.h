#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

// The remote-control HTTP server. (Placeholder interface: being implemented.)
class VuvaServer : public QObject
{
    Q_OBJECT

public:
    // One clip as the catalogue answer lists it: ordered key/value pairs.
    using SoundEntry = QList<std::pair<QString, QString>>;
    using PlaySoundCallback = std::function<void(const QString &id)>;
    using PlayRandomCallback = std::function<void()>;
    using GetSoundsCallback = std::function<void(QList<SoundEntry> &sounds)>;

    VuvaServer(qint64 port, QString name, PlaySoundCallback onPlaySound = {}, PlayRandomCallback onPlayRandom = {},
               GetSoundsCallback onGetSounds = {}, QObject *parent = nullptr);
    ~VuvaServer() override;

    QCoro::Task<bool> start();
    QCoro::Task<void> stop();
    bool isRunning() const { return _isRunning; }

    const qint64 port;
    const QString name;

private:
    PlaySoundCallback onPlaySound;
    PlayRandomCallback onPlayRandom;
    GetSoundsCallback onGetSounds;
    bool _isRunning = false;
};
