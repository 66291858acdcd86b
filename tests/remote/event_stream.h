#pragma once

#include "remote/http_client.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <optional>

namespace TestHttp {

// A GET /events client on a raw socket: the head, then one state event after another.
class EventStream
{
public:
    explicit EventStream(quint16 port, int receiveBuffer = 0, const char *sourceAddress = nullptr)
        : _fd(TestHttp::connectTo(port, receiveBuffer, sourceAddress))
    {
        if (_fd >= 0)
            TestHttp::sendAll(_fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    ~EventStream() { close(); }
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;

    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    // The answer's head (a 503 comes with its whole body).
    TestHttp::Answer head()
    {
        TestHttp::readUntil(_fd, _bytes, [](const QByteArray &bytes) { return bytes.contains("\r\n\r\n"); });
        const qsizetype end = _bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return {};
        TestHttp::Answer answer = TestHttp::parse(_bytes.left(end + 4), true);
        _bytes.remove(0, end + 4);
        if (answer.has("content-length")) {
            const int length = answer.header("content-length").toInt();
            TestHttp::readUntil(
                _fd, _bytes, [length](const QByteArray &bytes) { return bytes.size() >= length; });
            answer.body = _bytes.left(length);
        }
        return answer;
    }

    // The next state event's data; nothing when none came in time.
    std::optional<QJsonObject> next(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const qsizetype end = _bytes.indexOf("\n\n");
            if (end >= 0) {
                const QByteArray block = _bytes.left(end);
                _bytes.remove(0, end + 2);
                if (!block.split('\n').contains("event: state"))
                    continue; // a comment or a retry line
                for (const QByteArray &line : block.split('\n')) {
                    if (line.startsWith("data: ")) {
                        lastData = line.mid(6);
                        return QJsonDocument::fromJson(lastData).object();
                    }
                }
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0
                || !TestHttp::readUntil(
                    _fd, _bytes, [](const QByteArray &bytes) { return bytes.contains("\n\n"); }, left))
                return std::nullopt;
        }
    }

    // The next state event that `accept` takes, skipping others.
    template <typename Accept>
    std::optional<QJsonObject> nextWhere(
        Accept accept, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = next(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (event && accept(*event))
                return event;
        }
        return std::nullopt;
    }

    // True once the server has closed the connection (everything before is read away).
    bool waitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd waiting{_fd, POLLIN, 0};
            if (::poll(&waiting, 1, 5) <= 0)
                continue;
            char chunk[4096];
            const auto n = ::recv(_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return true;
        }
        return false;
    }

    QByteArray lastData;

private:
    int _fd;
    QByteArray _bytes;
};

} // namespace TestHttp
