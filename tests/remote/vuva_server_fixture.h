#pragma once

// What the server's tests share: a server with a small catalogue and callbacks that write down
// what they were asked, a private network, and the process's standard output captured or
// pointed at a pipe.

#include "remote/event_stream.h"
#include "remote/http_client.h"
#include "remote/request_log.h"
#include "remote/vuva_server.h"
#include "test_env.h"

#include <QCoro/QCoroTask>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace VuvaServerFixture {

using namespace blorp;
using TestHttp::Answer;
using TestHttp::EventStream;
using namespace std::chrono_literals;

// A server with a small catalogue whose callbacks write down what they were asked; stop
// also publishes "nothing playing", as the board does.
struct Fixture
{
    QStringList calls;
    bool failPlay = false;
    bool failSounds = false;
    // What the sounds callback lists: label, path.
    QList<QPair<QString, QString>> catalogue{
        {"Squirk", "assets/03 Squirk.wav"}, {"Blåbær", "assets/50 Blåbær.wav"}};
    bool withCallbacks = true;
    bool fixed = false;
    // The board's stop takes effect later (when the audio has stopped): the test publishes it.
    bool stopTakesEffectLater = false;
    quint16 port = TestHttp::freePort();
    std::unique_ptr<VuvaServer> server;

    explicit Fixture(bool callbacks = true, quint16 fixedPort = 0)
        : withCallbacks(callbacks)
        , fixed(fixedPort != 0)
    {
        if (fixedPort)
            port = fixedPort;
        makeServer();
    }

    void makeServer()
    {
        if (!withCallbacks) {
            server = std::make_unique<VuvaServer>(port, QStringLiteral("Blorptastic"));
            return;
        }
        server = std::make_unique<VuvaServer>(
            port, QStringLiteral("Blorptastic"),
            [this](const QString &id) {
                calls << "play:" + id;
                if (failPlay)
                    throw std::runtime_error("no such clip");
                server->publishState({true, id, QStringLiteral("Label of ") + id, 0, 2000, 0});
            },
            [this] { calls << QStringLiteral("random"); },
            [this](QList<VuvaServer::SoundEntry> &sounds) {
                calls << QStringLiteral("sounds");
                if (failSounds)
                    throw std::runtime_error("catalogue unavailable");
                for (const auto &[label, path] : catalogue)
                    sounds.append({{"id", path}, {"label", label}, {"path", path}});
            });
        server->setOnStop([this] {
            calls << QStringLiteral("stop");
            if (!stopTakesEffectLater)
                server->publishState({});
        });
        server->setOnReplay([this] { calls << QStringLiteral("replay"); });
    }

    // On a port taken by someone else since it was probed, tries again on another.
    bool start()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (QCoro::waitFor(server->start()))
                return true;
            if (fixed || !server->startError().contains(QLatin1String("in use")))
                return false;
            port = TestHttp::freePort();
            makeServer();
        }
        return false;
    }
    void stop() { QCoro::waitFor(server->stop()); }
};

// Holds back what the server posts to this thread for its callbacks, as a UI thread busy
// elsewhere would, and counts what arrived.
class HeldCallbacks : public QObject
{
public:
    explicit HeldCallbacks(QObject *server) { server->installEventFilter(this); }
    int arrived = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::MetaCall)
            return false;
        ++arrived;
        return true;
    }
};

// Moves this thread (and the threads and sockets it makes from now on) into a network
// namespace of its own, with only `lo`, until destroyed; `error` says why not.
class PrivateNetwork
{
public:
    PrivateNetwork()
    {
        if (::geteuid() != 0) {
            error = QStringLiteral("a private network needs root");
            return;
        }
        _saved = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (_saved < 0 || ::unshare(CLONE_NEWNET) != 0) {
            error = QStringLiteral("no private network: %1").arg(qt_error_string(errno));
            return;
        }
        if (!ip({"link", "set", "lo", "up"}))
            error = QStringLiteral("could not bring lo up");
    }
    ~PrivateNetwork()
    {
        if (_saved >= 0) {
            ::setns(_saved, CLONE_NEWNET);
            ::close(_saved);
        }
    }
    PrivateNetwork(const PrivateNetwork &) = delete;
    PrivateNetwork &operator=(const PrivateNetwork &) = delete;

    // Runs `ip` in this network; true when it succeeded.
    static bool ip(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    // Everything between the two addresses is dropped from now on, in both directions, as
    // when a phone leaves the Wi-Fi: no reset, no answer, nothing.
    static bool cutOff(const QString &a, const QString &b)
    {
        // Local delivery is looked up first; move it behind the rules that drop.
        return ip({"rule", "add", "pref", "100", "lookup", "local"}) && ip({"rule", "del", "pref", "0"})
            && ip({"rule", "add", "pref", "10", "from", a, "to", b, "blackhole"})
            && ip({"rule", "add", "pref", "10", "from", b, "to", a, "blackhole"});
    }

    QString error;

private:
    int _saved = -1;
};

// The headers the layer puts on every answer, and none that would contradict them.
inline void verifyLayerHeaders(const Answer &answer)
{
    QCOMPARE(answer.header("content-length").toInt(), answer.body.size());
    QVERIFY(!answer.has("transfer-encoding"));
    QVERIFY2(QRegularExpression(R"(^[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$)")
                 .match(QString::fromLatin1(answer.header("date")))
                 .hasMatch(),
        answer.header("date"));
    QVERIFY(!answer.header("x-powered-by").isEmpty());
}

inline void verifyCors(const Answer &answer, bool expected)
{
    if (!expected) {
        QVERIFY(!answer.has("access-control-allow-origin"));
        QVERIFY(!answer.has("access-control-allow-methods"));
        QVERIFY(!answer.has("access-control-allow-headers"));
        return;
    }
    QCOMPARE(answer.header("access-control-allow-origin"), QByteArray("*"));
    QCOMPARE(answer.header("access-control-allow-methods"), QByteArray("GET, POST, OPTIONS"));
    QCOMPARE(answer.header("access-control-allow-headers"), QByteArray("Content-Type"));
}

// Redirects this process's stdout (where the request logger writes) into a file.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        _file.open();
        std::fflush(stdout);
        _saved = ::dup(1);
        ::dup2(_file.handle(), 1);
    }
    QByteArray finish()
    {
        RequestLog::flush(10s); // the log is written by a thread of its own
        std::fflush(stdout);
        ::dup2(_saved, 1);
        ::close(_saved);
        _file.seek(0);
        return _file.readAll();
    }

private:
    QTemporaryFile _file;
    int _saved = -1;
};

// Whether a GET /info on a fresh connection is answered with 200.
inline bool infoAnswered(quint16 port)
{
    return TestHttp::parse(
               TestHttp::rawExchange(port, "GET /info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
               .status
        == 200;
}

// Connections waiting to be accepted on 0.0.0.0:port, from the kernel's table (-1: no
// such listening socket).
inline int acceptQueueLength(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = "00000000:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local remote state tx_queue:rx_queue ...; 0A is LISTEN, whose rx_queue is the backlog
        if (fields.size() > 4 && fields[1] == local && fields[3] == "0A")
            return fields[4].split(':').value(1).toInt(nullptr, 16);
    }
    return -1;
}

// Points this process's standard output at a pipe, as `blorptastic | head` or a paused
// terminal would; the read end is closed at once or never read.
class StdoutPipe
{
public:
    explicit StdoutPipe(bool closeReadEnd)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        std::fflush(stdout);
        _saved = ::dup(1);
        ::dup2(ends[1], 1);
        ::close(ends[1]);
        _readEnd = ends[0];
        if (closeReadEnd) {
            ::close(_readEnd);
            _readEnd = -1;
        }
    }
    ~StdoutPipe()
    {
        // A closed reader unblocks the log's writer; let it drain before stdout comes back.
        if (_readEnd >= 0)
            ::close(_readEnd);
        RequestLog::flush(10s);
        std::fflush(stdout);
        if (_saved >= 0) {
            ::dup2(_saved, 1);
            ::close(_saved);
        }
    }

private:
    int _saved = -1;
    int _readEnd = -1;
};

} // namespace VuvaServerFixture
