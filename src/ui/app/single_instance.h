#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace blorp {

// One running copy per user and preferences folder: the first start holds a lock and listens
// on a local socket; a later start hands its request to it and ends, so there is never a
// second window with a second server state.
//
// Both live in a folder only the user can enter, and each side checks that the other is a
// process of the same user. The running copy holds at most maxConnections at a time, the
// one waiting longest closed first, each for at most idleTimeout, and listens again when its
// socket is removed.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxConnections = 8;
    static constexpr std::chrono::milliseconds idleTimeout{2000};
    // How often the running copy makes sure its socket is still there.
    static constexpr std::chrono::milliseconds socketCheck{1000};

    // What a later start asks of the running copy.
    struct Request
    {
        bool remoteControl = false;
        // The launcher's proof that the user asked for a window (X11 startup id, Wayland
        // activation token), so the desktop lets the running copy come to the front.
        QString startupId;
        QString activationToken;
    };

    // The lock's and the socket's path without their endings, named after the preferences
    // folder: in the runtime folder, or without one in a private folder of ours (made 0700)
    // in the user's cache folder. Empty when neither can be had safely.
    static QString defaultBasePath();
    // The user id of the process at the other end of a connected local socket.
    static std::optional<uid_t> peerUser(qintptr socketDescriptor);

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
    void _checkSocket();

    QString _basePath;
    QLockFile _lock;
    QLocalServer *_server = nullptr;
    QTimer *_socketCheck = nullptr;
    ino_t _socketInode = 0;
    QList<QLocalSocket *> _open; // oldest first
};

} // namespace blorp
