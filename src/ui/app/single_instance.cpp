#include "ui/app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace blorp {

namespace {

constexpr qint64 maxRequestBytes = 4096;
constexpr QByteArrayView acknowledgement = "ok\n";

QString socketPath(const QString &basePath)
{
    return basePath + QStringLiteral(".socket");
}

QByteArray encode(const SingleInstance::Request &request)
{
    const QJsonObject object{{QStringLiteral("remoteControl"), request.remoteControl},
        {QStringLiteral("startupId"), request.startupId},
        {QStringLiteral("activationToken"), request.activationToken}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// A folder only we can enter: a real folder (not a link), ours, closed to everyone else.
bool isPrivateFolder(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The runtime folder when the session has one; else a folder of our own in the user's cache
// folder, never a shared one such as /tmp, where another user could be there first.
QString privateFolder()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime))
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    const QString folder = cache + QStringLiteral("/blorptastic-instance");
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    struct stat info
    {
    };
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    if ((info.st_mode & 077) != 0)
        ::chmod(path.constData(), 0700);
    return isPrivateFolder(folder) ? folder : QString();
}

ino_t inodeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

QString SingleInstance::defaultBasePath()
{
    const QString folder = privateFolder();
    if (folder.isEmpty())
        return {};
    // Copies with different preferences folders (tests, benchmarks) are different copies.
    const QByteArray settings = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toUtf8();
    const QByteArray key = QCryptographicHash::hash(settings, QCryptographicHash::Sha256).toHex().left(16);
    return folder + QStringLiteral("/blorptastic-") + QString::fromLatin1(key);
}

std::optional<uid_t> SingleInstance::peerUser(qintptr socketDescriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (socketDescriptor < 0
        || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

SingleInstance::SingleInstance(const QString &basePath, QObject *parent)
    : QObject(parent)
    , _basePath(basePath)
    , _lock(basePath + QStringLiteral(".lock"))
{
    // Held for the whole run: only a dead holder makes it stale.
    _lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (_server)
        _server->close();
}

bool SingleInstance::claim()
{
    return _lock.isLocked() || _lock.tryLock(0);
}

bool SingleInstance::listen()
{
    if (!_lock.isLocked())
        return false;
    if (!_server) {
        _server = new QLocalServer(this);
        _server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_accept);
        _socketCheck = new QTimer(this);
        _socketCheck->setInterval(socketCheck);
        connect(_socketCheck, &QTimer::timeout, this, &SingleInstance::_checkSocket);
        _socketCheck->start();
    }
    _server->close();
    // We hold the lock, so a socket file left behind is from a copy that died.
    QLocalServer::removeServer(socketPath(_basePath));
    const bool listening = _server->listen(socketPath(_basePath));
    _socketInode = listening ? inodeOf(socketPath(_basePath)) : 0;
    return listening;
}

void SingleInstance::_checkSocket()
{
    // Something removed or replaced our socket (a clean-up of the runtime folder): a later
    // start would find nobody and open a second window.
    if (_socketInode == 0 || inodeOf(socketPath(_basePath)) != _socketInode)
        listen();
}

void SingleInstance::_accept()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        if (peerUser(socket->socketDescriptor()) != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Room for a real start, however many connections sit idle.
        while (_open.size() >= maxConnections)
            _open.takeFirst()->abort();
        _open.append(socket);
        connect(socket, &QObject::destroyed, this, [this, socket] { _open.removeOne(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        QTimer::singleShot(idleTimeout, socket, [socket] { socket->abort(); });
        _read(socket);
    }
}

void SingleInstance::_read(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxRequestBytes)
            socket->abort();
        return;
    }
    const QJsonObject object = QJsonDocument::fromJson(socket->readLine(maxRequestBytes)).object();
    Request request;
    request.remoteControl = object.value(QStringLiteral("remoteControl")).toBool();
    request.startupId = object.value(QStringLiteral("startupId")).toString();
    request.activationToken = object.value(QStringLiteral("activationToken")).toString();
    emit requested(request);
    socket->write(acknowledgement.data(), acknowledgement.size());
    socket->disconnectFromServer();
}

bool SingleInstance::handOver(
    const QString &basePath, const Request &request, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(socketPath(basePath));
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            if (peerUser(socket.socketDescriptor()) == ::getuid())
                break;
            // Not ours: whoever it is gets neither the request nor the launcher's token.
            std::fprintf(stderr, "%s is held by another user's process; not asking it.\n",
                qPrintable(socketPath(basePath)));
            return false;
        }
        if (deadline.hasExpired())
            return false;
        // The running copy holds the lock but may not listen yet.
        QThread::msleep(50);
    }
    socket.write(encode(request));
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.readLine() == acknowledgement;
}

} // namespace blorp
