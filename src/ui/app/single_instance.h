#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;

namespace blorp {

// One running copy per user and preferences folder: the first start holds a lock and listens
// on a local socket; a later start hands its request to it and ends, so there is never a
// second window with a second server state.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // What a later start asks of the running copy.
    struct Request
    {
        bool remoteControl = false;
        // The launcher's proof that the user asked for a window (X11 startup id, Wayland
        // activation token), so the desktop lets the running copy come to the front.
        QString startupId;
        QString activationToken;
    };

    // The lock's and the socket's path without their endings: in the runtime folder, named
    // after the preferences folder.
    static QString defaultBasePath();

    explicit SingleInstance(const QString &basePath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running copy (a lock left by a copy that died is
    // taken over). Needs no application object.
    bool claim();
    // Listens for later starts; after claim(), once the application object exists.
    bool listen();
    // Gives the request to the running copy; true once it has acted on it. Waits up to
    // `timeout`, also for a copy that is still starting. Needs an application object.
    static bool handOver(const QString &basePath, const Request &request, std::chrono::milliseconds timeout);

signals:
    void requested(const blorp::SingleInstance::Request &request);

private:
    void _accept();
    void _read(QLocalSocket *socket);

    QString _basePath;
    QLockFile _lock;
    QLocalServer *_server = nullptr;
};

} // namespace blorp
