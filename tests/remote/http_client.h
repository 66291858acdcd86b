#pragma once

// Independent clients for the remote-control tests: curl in a separate process, and a raw
// POSIX socket for bytes no well-behaved client would send. curl runs while the test's
// event loop keeps spinning, because the server's callbacks need the UI thread.

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <chrono>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestHttp {

struct Answer
{
    int status = 0; // 0: no answer at all
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QByteArray raw;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool has(const QByteArray &name) const { return headers.contains(name.toLower()); }
};

// Parses one answer (skipping interim 1xx answers) from the bytes a server sent.
inline Answer parse(const QByteArray &bytes, bool headOnly = false)
{
    Answer answer;
    answer.raw = bytes;
    QByteArray rest = bytes;
    while (rest.startsWith("HTTP/")) {
        const int end = rest.indexOf("\r\n\r\n");
        if (end < 0)
            return answer;
        const QList<QByteArray> lines = rest.left(end).split('\n');
        const int status = lines.first().split(' ').value(1).toInt();
        rest = rest.mid(end + 4);
        if (status >= 100 && status < 200)
            continue;
        answer.status = status;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                answer.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
        }
        answer.body = headOnly ? rest : rest.left(answer.header("content-length").toInt());
        break;
    }
    return answer;
}

// A listening IPv4 socket on 0.0.0.0:port (0: any free port), or -1. Close with ::close.
inline int listenOn(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when nothing listens on `port` (0.0.0.0) at this moment.
inline bool portFree(quint16 port)
{
    const int fd = listenOn(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A port nobody listens on right now. Taken from below the kernel's range for outgoing
// and port-0 sockets, so no other program's connections land on it; between this probe
// and the server's bind another test may still take it, so callers that bind retry on
// "in use".
inline quint16 freePort()
{
    static std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 31999);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(pick(generator));
        const int fd = listenOn(port);
        if (fd >= 0) {
            ::close(fd);
            return port;
        }
    }
    return 0;
}

// One request through curl. `target` is sent exactly as given (already escaped).
inline Answer curl(quint16 port, const QByteArray &method, const QByteArray &target,
    const QByteArray &body = {}, const QByteArray &contentType = {})
{
    QStringList args{"-sS", "-i", "--path-as-is", "--max-time", "15", "-X", QString::fromLatin1(method)};
    QTemporaryFile bodyFile;
    if (!body.isEmpty()) {
        bodyFile.open();
        bodyFile.write(body);
        bodyFile.flush();
        args << "--data-binary"
             << "@" + bodyFile.fileName();
    }
    if (!contentType.isEmpty())
        args << "-H"
             << "Content-Type: " + QString::fromLatin1(contentType);
    args << QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromLatin1(target);
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral("curl"), args);
    if (!finished.wait(20000))
        process.kill();
    return parse(process.readAllStandardOutput());
}

// Sends raw bytes on a plain blocking socket and reads until the server closes or `patience`
// passes without a byte. Never touches the Qt event loop, so it also works while the UI thread
// is "busy".
inline QByteArray rawExchange(quint16 port, const QByteArray &bytes, bool closeWriteSide = false,
    std::chrono::seconds patience = std::chrono::seconds(10))
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{time_t(patience.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray received;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        if (closeWriteSide)
            ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        for (;;) {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
    }
    ::close(fd);
    return received;
}

// A blocking IPv4 client socket connected to 127.0.0.1:port, or -1. Close with ::close.
// `sourceAddress` (another loopback address such as 127.0.0.2) makes the connection come
// from there, as from another client on the network.
inline int connectTo(quint16 port, int receiveBuffer = 0, const char *sourceAddress = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (sourceAddress) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, sourceAddress, &source.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Reads from fd into `buffer` until `done(buffer)` or the time is up, keeping this
// thread's event loop turning (the server's callbacks need it). False on time-out or
// when the peer closed first.
template <typename Done>
bool readUntil(
    int fd, QByteArray &buffer, Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(buffer)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 5) <= 0)
            continue;
        char chunk[4096];
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return done(buffer);
        buffer.append(chunk, n);
    }
    return true;
}

// True once a whole answer (head and Content-Length bytes of body) is in `bytes`.
inline bool hasWholeAnswer(const QByteArray &bytes)
{
    const Answer answer = parse(bytes);
    if (answer.status == 0)
        return false;
    return answer.body.size() >= answer.header("content-length").toInt();
}

} // namespace TestHttp
