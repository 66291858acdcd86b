#pragma once

// Clients for the OSC tests: liblo's oscsend in a separate process (an encoder that is not
// ours), a raw UDP socket on 127.0.0.1 for bytes of our own making and for what the server
// sends back, and the bytes of OSC written out by hand. Waits keep the test's event loop
// spinning, because the server's actions run on the owner's thread.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestOsc {

// OSC by hand: a string with its one to four NULs, a big-endian int32 or float.
inline QByteArray str(const QByteArray &text)
{
    QByteArray out = text;
    out.append(char(0));
    while (out.size() % 4 != 0)
        out.append(char(0));
    return out;
}

inline QByteArray i32(std::uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

inline QByteArray f32(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return i32(bits);
}

// A message from its address, tags (without the comma) and argument bytes.
inline QByteArray message(
    const QByteArray &address, const QByteArray &tags = {}, const QByteArray &arguments = {})
{
    return str(address) + str("," + tags) + arguments;
}

inline QByteArray bundle(const QList<QByteArray> &elements)
{
    QByteArray out = str("#bundle") + i32(0) + i32(1); // time tag 1: at once
    for (const QByteArray &element : elements)
        out += i32(std::uint32_t(element.size())) + element;
    return out;
}

// Runs oscsend to 127.0.0.1:port; true when it sent.
inline bool oscsend(quint16 port, const QStringList &message)
{
    QProcess process;
    process.start(
        QStringLiteral("oscsend"), QStringList{QStringLiteral("127.0.0.1"), QString::number(port)} + message);
    if (!process.waitForFinished(10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A UDP socket on 127.0.0.1 with a port of its own.
class Peer
{
public:
    Peer()
    {
        _fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&address), &size);
        _port = ntohs(address.sin_port);
    }
    ~Peer() { close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    quint16 port() const { return _port; }
    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    bool send(quint16 port, const QByteArray &bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return ::sendto(_fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr *>(&to),
                   sizeof to)
            == bytes.size();
    }

    // The next datagram within `limit`, the event loop running meanwhile.
    std::optional<QByteArray> receive(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            pollfd waiting{_fd, POLLIN, 0};
            if (::poll(&waiting, 1, 5) > 0) {
                char buffer[70000];
                const ssize_t size = ::recv(_fd, buffer, sizeof buffer, 0);
                if (size >= 0)
                    return QByteArray(buffer, int(size));
            }
            QTest::qWait(1);
        }
        return std::nullopt;
    }

private:
    int _fd = -1;
    quint16 _port = 0;
};

// A UDP port that nothing holds right now.
inline quint16 freePort()
{
    Peer probe;
    return probe.port();
}

} // namespace TestOsc
