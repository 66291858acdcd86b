#include "ui/app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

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

} // namespace

QString SingleInstance::defaultBasePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // Copies with different preferences folders (tests, benchmarks) are different copies.
    const QByteArray settings = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toUtf8();
    const QByteArray key = QCryptographicHash::hash(settings, QCryptographicHash::Sha256).toHex().left(16);
    return folder + QStringLiteral("/blorptastic-") + QString::fromLatin1(key);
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
    }
    // We hold the lock, so a socket file left behind is from a copy that died.
    QLocalServer::removeServer(socketPath(_basePath));
    return _server->listen(socketPath(_basePath));
}

void SingleInstance::_accept()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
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
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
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
