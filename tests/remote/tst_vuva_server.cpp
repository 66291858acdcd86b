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

using namespace blorp;

using TestHttp::Answer;
using TestHttp::EventStream;
using namespace std::chrono_literals;

namespace {

// A server with a small catalogue whose callbacks write down what they were asked; stop
// also publishes "nothing playing", as the board does.
struct Fixture
{
    QStringList calls;
    bool failPlay = false;
    bool failSounds = false;
    bool withCallbacks = true;
    bool fixed = false;
    // The board's stop takes effect later (when the audio has stopped): the test publishes it.
    bool stopTakesEffectLater = false;
    quint16 port = TestHttp::freePort();
    std::unique_ptr<VuvaServer> server;

    explicit Fixture(bool withCallbacks = true, quint16 fixedPort = 0)
        : withCallbacks(withCallbacks)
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
                for (const auto &[label, path] : QList<QPair<QString, QString>>{
                         {"Squirk", "assets/03 Squirk.wav"}, {"Blåbær", "assets/50 Blåbær.wav"}})
                    sounds.append({{"id", path}, {"label", label}, {"path", path}});
            });
        server->setOnStop([this] {
            calls << QStringLiteral("stop");
            if (!stopTakesEffectLater)
                server->publishState({});
        });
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
void verifyLayerHeaders(const Answer &answer)
{
    QCOMPARE(answer.header("content-length").toInt(), answer.body.size());
    QVERIFY(!answer.has("transfer-encoding"));
    QVERIFY2(QRegularExpression(R"(^[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$)")
                 .match(QString::fromLatin1(answer.header("date")))
                 .hasMatch(),
        answer.header("date"));
    QVERIFY(!answer.header("x-powered-by").isEmpty());
}

void verifyCors(const Answer &answer, bool expected)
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

// Milliseconds a GET /info takes on a fresh connection (-1: no 200 answer).
double timeInfo(quint16 port)
{
    const auto started = std::chrono::steady_clock::now();
    const Answer got = TestHttp::parse(
        TestHttp::rawExchange(port, "GET /info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return got.status == 200 ? ms : -1;
}

// Connections waiting to be accepted on 0.0.0.0:port, from the kernel's table (-1: no
// such listening socket).
int acceptQueueLength(quint16 port)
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

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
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

} // namespace

class TestVuvaServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No D-Bus here: the advertisement fails at once, as on a machine without a daemon.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/blorptastic-test-bus");
    }

    void routes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer"); // "…*" compares a prefix
        QTest::addColumn<QByteArray>("answerType");
        QTest::addColumn<bool>("cors");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("lastTriggeredBy"); // "<null>" for none

        const QByteArray info
            = R"({"name":"Blorptastic","version":"1.0","port":%PORT%,"lastTriggeredBy":null})";
        const QByteArray played = R"({"success":true,"message":"Vuva played!"})";
        const QByteArray random = R"({"success":true,"message":"Random fart played!"})";
        const QByteArray sounds
            = R"({"sounds":[{"id":"assets/03 Squirk.wav","label":"Squirk","path":"assets/03 Squirk.wav"},)"
              R"({"id":"assets/50 Blåbær.wav","label":"Blåbær","path":"assets/50 Blåbær.wav"}]})";
        const QString none = QStringLiteral("<null>");
        const QString unknown = QStringLiteral("Unknown Remote");
        const QByteArray json = "application/json";

        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
        row("info") << QByteArray("GET") << QByteArray("/info") << QByteArray() << QByteArray() << 200 << info
                    << json << true << QStringList() << none;
        row("info with query") << QByteArray("GET") << QByteArray("/info?verbose=1&x") << QByteArray()
                               << QByteArray() << 200 << info << json << true << QStringList() << none;
        row("info trailing slash") << QByteArray("GET") << QByteArray("/info/") << QByteArray()
                                   << QByteArray() << 404 << QByteArray("Not found")
                                   << QByteArray("text/plain") << true << QStringList() << none;
        row("lower-case method") << QByteArray("get") << QByteArray("/info") << QByteArray() << QByteArray()
                                 << 404 << QByteArray("Not found") << QByteArray("text/plain") << true
                                 << QStringList() << none;
        row("sounds non-ascii is utf-8")
            << QByteArray("GET") << QByteArray("/sounds") << QByteArray() << QByteArray() << 200 << sounds
            << QByteArray("application/json; charset=utf-8") << true << QStringList{"sounds"} << none;
        row("sounds with query") << QByteArray("GET") << QByteArray("/sounds?page=2") << QByteArray()
                                 << QByteArray() << 200 << sounds
                                 << QByteArray("application/json; charset=utf-8") << true
                                 << QStringList{"sounds"} << none;
        row("delete sounds") << QByteArray("DELETE") << QByteArray("/sounds") << QByteArray() << QByteArray()
                             << 404 << QByteArray("Not found") << QByteArray("text/plain") << true
                             << QStringList() << none;
        row("get play random") << QByteArray("GET") << QByteArray("/play/random") << QByteArray()
                               << QByteArray() << 404 << QByteArray("Not found") << QByteArray("text/plain")
                               << true << QStringList() << none;
        row("unknown path") << QByteArray("GET") << QByteArray("/nothing/here") << QByteArray()
                            << QByteArray() << 404 << QByteArray("Not found") << QByteArray("text/plain")
                            << true << QStringList() << none;
        row("options known path") << QByteArray("OPTIONS") << QByteArray("/info") << QByteArray()
                                  << QByteArray() << 200 << QByteArray() << QByteArray("text/plain") << true
                                  << QStringList() << none;
        row("options unknown path") << QByteArray("OPTIONS") << QByteArray("/no/such/thing?x=1")
                                    << QByteArray() << QByteArray() << 200 << QByteArray()
                                    << QByteArray("text/plain") << true << QStringList() << none;
        row("random, empty body") << QByteArray("POST") << QByteArray("/play/random") << QByteArray()
                                  << QByteArray() << 200 << random << json << true << QStringList{"random"}
                                  << unknown;
        row("random with name") << QByteArray("POST") << QByteArray("/play/random")
                                << QByteArray(R"({"clientName":"Ann"})") << json << 200 << random << json
                                << true << QStringList{"random"} << "Ann";
        row("play escaped id") << QByteArray("POST") << QByteArray("/play/assets/03%20Squirk.wav")
                               << QByteArray(R"({"clientName":"Bob","extra":[1,2]})") << json << 200 << played
                               << json << true << QStringList{"play:assets/03 Squirk.wav"} << "Bob";
        row("play escaped slash") << QByteArray("POST") << QByteArray("/play/assets%2F03%20Squirk.wav")
                                  << QByteArray() << QByteArray() << 200 << played << json << true
                                  << QStringList{"play:assets/03 Squirk.wav"} << unknown;
        row("play utf-8 id") << QByteArray("POST") << QByteArray("/play/assets/50%20Bl%C3%A5b%C3%A6r.wav")
                             << QByteArray() << QByteArray() << 200 << played << json << true
                             << QStringList{QStringLiteral("play:assets/50 Blåbær.wav")} << unknown;
        row("play id random-ish") << QByteArray("POST") << QByteArray("/play/random/x") << QByteArray()
                                  << QByteArray() << 200 << played << json << true
                                  << QStringList{"play:random/x"} << unknown;
        row("play empty id") << QByteArray("POST") << QByteArray("/play/") << QByteArray() << QByteArray()
                             << 200 << played << json << true << QStringList{"play:"} << unknown;
        row("play with query") << QByteArray("POST") << QByteArray("/play/a.wav?x=%zz") << QByteArray()
                               << QByteArray() << 200 << played << json << true << QStringList{"play:a.wav"}
                               << unknown;
        row("empty client name kept")
            << QByteArray("POST") << QByteArray("/play/x") << QByteArray(R"({"clientName":""})") << json
            << 200 << played << json << true << QStringList{"play:x"} << "";
        row("null client name") << QByteArray("POST") << QByteArray("/play/x")
                                << QByteArray(R"({"clientName":null})") << json << 200 << played << json
                                << true << QStringList{"play:x"} << unknown;
        row("no client name") << QByteArray("POST") << QByteArray("/play/x") << QByteArray(R"({"other":1})")
                              << json << 200 << played << json << true << QStringList{"play:x"} << unknown;
        row("latin-1 body") << QByteArray("POST") << QByteArray("/play/x")
                            << QByteArray("{\"clientName\":\"J\xF6rg\"}")
                            << QByteArray("application/json; charset=ISO-8859-1") << 200 << played << json
                            << true << QStringList{"play:x"} << QStringLiteral("Jörg");
        row("utf-8 name") << QByteArray("POST") << QByteArray("/play/x")
                          << QByteArray("{\"clientName\":\"Zoë\"}") << json << 200 << played << json << true
                          << QStringList{"play:x"} << QStringLiteral("Zoë");
        row("array body") << QByteArray("POST") << QByteArray("/play/x") << QByteArray("[]") << json << 500
                          << QByteArray(R"({"error":*)") << QByteArray("text/plain") << true << QStringList()
                          << none;
        row("json null body") << QByteArray("POST") << QByteArray("/play/random") << QByteArray("null")
                              << json << 500 << QByteArray(R"({"error":*)") << QByteArray("text/plain")
                              << true << QStringList() << none;
        row("not json") << QByteArray("POST") << QByteArray("/play/x") << QByteArray("hello") << QByteArray()
                        << 500 << QByteArray(R"({"error":*)") << QByteArray("text/plain") << true
                        << QStringList() << none;
        row("numeric client name") << QByteArray("POST") << QByteArray("/play/x")
                                   << QByteArray(R"({"clientName":5})") << json << 500
                                   << QByteArray(R"({"error":*)") << QByteArray("text/plain") << true
                                   << QStringList() << none;
        row("unknown charset") << QByteArray("POST") << QByteArray("/play/x") << QByteArray("{}")
                               << QByteArray("application/json; charset=klingon") << 500
                               << QByteArray(R"({"error":*)") << QByteArray("text/plain") << true
                               << QStringList() << none;
        row("invalid utf-8 body") << QByteArray("POST") << QByteArray("/play/x")
                                  << QByteArray("{\"clientName\":\"\xFF\"}") << json << 500
                                  << QByteArray(R"({"error":*)") << QByteArray("text/plain") << true
                                  << QStringList() << none;
        row("post outside play") << QByteArray("POST") << QByteArray("/playx") << QByteArray() << QByteArray()
                                 << 404 << QByteArray("Not found") << QByteArray("text/plain") << true
                                 << QStringList() << none;
        row("escaped play prefix") << QByteArray("POST") << QByteArray("/play%2Frandom") << QByteArray()
                                   << QByteArray() << 404 << QByteArray("Not found")
                                   << QByteArray("text/plain") << true << QStringList() << none;
        const QByteArray stopped = R"({"success":true,"message":"Stopped"})";
        row("stop") << QByteArray("POST") << QByteArray("/stop") << QByteArray(R"({"clientName":"Fay"})")
                    << json << 200 << stopped << json << true << QStringList{"stop"} << "Fay";
        row("stop, empty body") << QByteArray("POST") << QByteArray("/stop") << QByteArray() << QByteArray()
                                << 200 << stopped << json << true << QStringList{"stop"} << unknown;
        row("stop, bad body") << QByteArray("POST") << QByteArray("/stop") << QByteArray("[1]") << json << 500
                              << QByteArray(R"({"error":*)") << QByteArray("text/plain") << true
                              << QStringList() << none;
        row("get stop") << QByteArray("GET") << QByteArray("/stop") << QByteArray() << QByteArray() << 404
                        << QByteArray("Not found") << QByteArray("text/plain") << true << QStringList()
                        << none;
        row("long name cut") << QByteArray("POST") << QByteArray("/play/x")
                             << QByteArray("{\"clientName\":\"") + QByteArray(100, 'n') + QByteArray("\"}")
                             << json << 200 << played << json << true << QStringList{"play:x"}
                             << QString(64, 'n');
        // 63 letters and an emoji (two UTF-16 units) across the cut: the emoji goes whole.
        row("long name cut before a pair")
            << QByteArray("POST") << QByteArray("/play/x")
            << QByteArray("{\"clientName\":\"") + QByteArray(63, 'n') + QByteArray("\\ud83d\\ude00tail\"}")
            << json << 200 << played << json << true << QStringList{"play:x"} << QString(63, 'n');
        row("remote page") << QByteArray("GET") << QByteArray("/") << QByteArray() << QByteArray() << 200
                           << QByteArray("<!DOCTYPE html>*") << QByteArray("text/html; charset=utf-8") << true
                           << QStringList() << none;
        row("remote page is not postable")
            << QByteArray("POST") << QByteArray("/") << QByteArray() << QByteArray() << 404
            << QByteArray("Not found") << QByteArray("text/plain") << true << QStringList() << none;
    }

    void routes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, answerType);
        QFETCH(bool, cors);
        QFETCH(QStringList, calls);
        QFETCH(QString, lastTriggeredBy);

        Fixture fixture;
        QVERIFY(fixture.start());
        const Answer got = TestHttp::curl(fixture.port, method, target, body, contentType);

        QCOMPARE(got.status, status);
        const QByteArray expected = QByteArray(answer).replace("%PORT%", QByteArray::number(fixture.port));
        if (expected.endsWith('*'))
            QVERIFY2(got.body.startsWith(expected.chopped(1)), got.body);
        else
            QCOMPARE(got.body, expected);
        QCOMPARE(got.header("content-type"), answerType);
        verifyCors(got, cors);
        verifyLayerHeaders(got);
        QCOMPARE(fixture.calls, calls);
        const auto last = fixture.server->lastTriggeredBy();
        QCOMPARE(last ? *last : QStringLiteral("<null>"), lastTriggeredBy);
        if (status == 500)
            QVERIFY(!QJsonDocument::fromJson(got.body).object().value("error").toString().isEmpty());
        fixture.stop();
    }

    void infoOnTheBoardsPort()
    {
        Fixture fixture(true, 8420);
        if (!fixture.start())
            QSKIP("port 8420 is taken by another program on this machine");
        const Answer got = TestHttp::curl(8420, "GET", "/info");
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body,
            QByteArray(R"({"name":"Blorptastic","version":"1.0","port":8420,"lastTriggeredBy":null})"));
        QCOMPARE(got.header("content-type"), QByteArray("application/json"));
        fixture.stop();
    }

    void callbackFailures()
    {
        Fixture fixture;
        fixture.failPlay = true;
        fixture.failSounds = true;
        QVERIFY(fixture.start());

        // A failing play callback: the route table answers, with CORS, and the name stays recorded.
        const Answer play = TestHttp::curl(fixture.port, "POST", "/play/x", R"({"clientName":"Cy"})");
        QCOMPARE(play.status, 500);
        QCOMPARE(play.body, QByteArray(R"({"error":"no such clip"})"));
        verifyCors(play, true);
        QCOMPARE(fixture.server->lastTriggeredBy(), std::optional<QString>("Cy"));

        // A failing catalogue callback escapes the route table: bare 500, no CORS, logged.
        StdoutCapture log;
        const Answer sounds = TestHttp::curl(fixture.port, "GET", "/sounds");
        const QByteArray logged = log.finish();
        QCOMPARE(sounds.status, 500);
        QCOMPARE(sounds.body, QByteArray("Internal Server Error"));
        QCOMPARE(sounds.header("content-type"), QByteArray("text/plain"));
        verifyCors(sounds, false);
        verifyLayerHeaders(sounds);
        QVERIFY2(logged.contains("/sounds") && logged.contains("catalogue unavailable"), logged);

        // Still serving.
        QCOMPARE(TestHttp::curl(fixture.port, "GET", "/info").status, 200);
        fixture.stop();
    }

    void absentCallbacks()
    {
        Fixture fixture(false);
        QVERIFY(fixture.start());
        const Answer play = TestHttp::curl(fixture.port, "POST", "/play/x");
        QCOMPARE(play.status, 500);
        QVERIFY(play.body.startsWith(R"({"error":)"));
        verifyCors(play, true);
        QCOMPARE(fixture.server->lastTriggeredBy(), std::optional<QString>("Unknown Remote"));
        const Answer random = TestHttp::curl(fixture.port, "POST", "/play/random");
        QCOMPARE(random.status, 500);
        const Answer sounds = TestHttp::curl(fixture.port, "GET", "/sounds");
        QCOMPARE(sounds.status, 500);
        QCOMPARE(sounds.body, QByteArray("Internal Server Error"));
        verifyCors(sounds, false);
        fixture.stop();
    }

    void requestLog()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        StdoutCapture log;
        TestHttp::curl(fixture.port, "GET", "/info?a=b");
        TestHttp::curl(fixture.port, "DELETE", "/sounds");
        const QByteArray logged = log.finish();
        const QList<QByteArray> lines = logged.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(
            QRegularExpression(
                R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\t\d+:\d\d:\d\d\.\d{6}\tGET\t\[200\] /info\?a=b$)")
                .match(QString::fromUtf8(lines[0]))
                .hasMatch(),
            lines[0]);
        QVERIFY2(lines[1].endsWith("\tDELETE\t[404] /sounds"), lines[1]);
        fixture.stop();
    }

    void headHasNoBody()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const QByteArray raw = TestHttp::rawExchange(
            fixture.port, "HEAD /info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const Answer got = TestHttp::parse(raw, true);
        QCOMPARE(got.status, 404);
        QCOMPARE(got.header("content-length"), QByteArray("9"));
        QVERIFY2(got.body.isEmpty(), raw);
        verifyCors(got, true);
        fixture.stop();
    }

    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected"); // a status, or "closed" (no answer or a 400)

        QByteArray noise;
        quint32 seed = 12345;
        for (int i = 0; i < 3000; ++i) {
            seed = seed * 1103515245 + 12345;
            noise.append(char(seed >> 16));
        }
        QTest::newRow("garbage line") << QByteArray("HELLO THERE\r\n\r\n") << "400";
        QTest::newRow("unknown version") << QByteArray("GET /info HTTP/9.9\r\nHost: x\r\n\r\n") << "400";
        QTest::newRow("space in target") << QByteArray("GET /in fo HTTP/1.1\r\nHost: x\r\n\r\n") << "400";
        QTest::newRow("header without colon") << QByteArray("GET /info HTTP/1.1\r\nHost x\r\n\r\n") << "400";
        QTest::newRow("broken escape")
            << QByteArray("POST /play/%zz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n") << "400";
        QTest::newRow("short escape")
            << QByteArray("POST /play/a%2 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n") << "400";
        QTest::newRow("escape not utf-8")
            << QByteArray("POST /play/%FF HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n") << "400";
        QTest::newRow("relative target") << QByteArray("GET info HTTP/1.1\r\nHost: x\r\n\r\n") << "400";
        QTest::newRow("bad content length") << QByteArray(
            "POST /play/random HTTP/1.1\r\nHost: x\r\nContent-Length: "
            "abc\r\n\r\n") << "400";
        QTest::newRow("body over the limit")
            << QByteArray("POST /play/random HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n{")
            << "413";
        QTest::newRow("bad chunk") << QByteArray(
            "POST /play/random HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
            "chunked\r\n\r\nzz\r\n")
                                   << "400";
        QTest::newRow("random bytes") << noise << "closed";
        QTest::newRow("truncated request") << QByteArray("GET /inf") << "closed";
        QTest::newRow("absolute-form target is fine")
            << QByteArray("GET http://127.0.0.1/info?x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            << "200";
    }

    void malformedRequests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        Fixture fixture;
        QVERIFY(fixture.start());

        const QByteArray raw = TestHttp::rawExchange(fixture.port, bytes, true);
        const Answer got = TestHttp::parse(raw);
        if (expected == "closed")
            QVERIFY2(got.status == 0 || got.status == 400, raw.left(200));
        else
            QVERIFY2(got.status == expected.toInt(), raw.left(200));
        if (got.status >= 400) {
            verifyCors(got, false);
            verifyLayerHeaders(got);
        }
        QVERIFY(fixture.calls.isEmpty());

        // The server goes on serving.
        QCOMPARE(TestHttp::curl(fixture.port, "GET", "/info").status, 200);
        fixture.stop();
    }

    void startAndStop()
    {
        Fixture fixture;
        QVERIFY(!fixture.server->isRunning());
        QCOMPARE(TestHttp::curl(fixture.port, "GET", "/info").status, 0); // nothing listens before start

        QVERIFY(fixture.start());
        QVERIFY(fixture.server->isRunning());
        QVERIFY(!fixture.server->isAdvertised()); // no daemon here, and still running
        QVERIFY(!fixture.start()); // already running: false, nothing changes
        QVERIFY(fixture.server->isRunning());
        QCOMPARE(TestHttp::curl(fixture.port, "POST", "/play/random", R"({"clientName":"Dee"})").status, 200);

        fixture.stop();
        QVERIFY(!fixture.server->isRunning());
        QCOMPARE(TestHttp::curl(fixture.port, "GET", "/info").status, 0);
        fixture.stop(); // stopping a stopped server does nothing

        QVERIFY(fixture.start());
        const Answer info = TestHttp::curl(fixture.port, "GET", "/info");
        QVERIFY2(info.body.endsWith(R"("lastTriggeredBy":"Dee"})"), info.body);
        fixture.stop();
    }

    void portTaken()
    {
        const int holder = TestHttp::listenOn(0);
        QVERIFY(holder >= 0);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length);
        Fixture fixture(true, ntohs(address.sin_port));

        QVERIFY(!fixture.start());
        QVERIFY(!fixture.server->isRunning());
        QCOMPARE(fixture.server->startError(), QStringLiteral("port %1 is in use").arg(fixture.port));

        ::close(holder);
        QVERIFY(fixture.start());
        QCOMPARE(TestHttp::curl(fixture.port, "GET", "/info").status, 200);
        fixture.stop();
    }

    // Routes that need no callback are answered on the I/O thread even while the UI
    // thread is busy; only the callbacks wait for it.
    void infoWhileUiThreadBusy()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        // This thread does not return to its event loop until the answer is in.
        const Answer got = TestHttp::parse(TestHttp::rawExchange(
            fixture.port, "GET /info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        QCOMPARE(got.status, 200);
        fixture.stop();
    }

    // A request waiting for the UI thread does not hold up stop(), and is dropped by it.
    void stopWithRequestWaitingForUi()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        auto held = std::make_unique<HeldCallbacks>(fixture.server.get());

        std::thread client([port = fixture.port] {
            TestHttp::rawExchange(port,
                "POST /play/x HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n"
                "{\"clientName\":\"Eve\"}");
        });
        QTRY_COMPARE_WITH_TIMEOUT(held->arrived, 1, 10000);
        fixture.stop();
        QVERIFY(!fixture.server->isRunning());
        client.join(); // the connection was answered or dropped: the client is not left hanging
        held.reset();
        QVERIFY(fixture.calls.isEmpty());
        // The name goes with the callback it came with.
        QCOMPARE(fixture.server->lastTriggeredBy(), std::nullopt);
        QVERIFY(fixture.start());
        fixture.stop();
    }

    // The name of the client that asked for a change goes out with that change, not beside
    // the state before it: a stop that takes effect later keeps the last play's name on
    // events until it does (GET /info has the new name at once).
    void eventNamePairedWithItsChange()
    {
        Fixture fixture;
        fixture.stopTakesEffectLater = true;
        QVERIFY(fixture.start());
        EventStream stream(fixture.port);
        QCOMPARE(stream.head().status, 200);
        QVERIFY(stream.next());

        QCOMPARE(
            TestHttp::curl(fixture.port, "POST", "/play/a.wav", R"({"clientName":"first"})").status, 200);
        const auto playing = stream.nextWhere([](const QJsonObject &e) { return e["playing"].toBool(); });
        QVERIFY(playing);
        QCOMPARE((*playing)["lastTriggeredBy"].toString(), QStringLiteral("first"));

        QCOMPARE(TestHttp::curl(fixture.port, "POST", "/stop", R"({"clientName":"final"})").status, 200);
        QCOMPARE(fixture.calls, (QStringList{"play:a.wav", "stop"}));
        QCOMPARE(fixture.server->lastTriggeredBy(), std::optional<QString>("final"));
        EventStream late(fixture.port);
        QCOMPARE(late.head().status, 200);
        const auto before = late.next();
        QVERIFY(before);
        QVERIFY((*before)["playing"].toBool());
        QCOMPARE((*before)["lastTriggeredBy"].toString(), QStringLiteral("first"));

        fixture.server->publishState({});
        const auto stopped = stream.next();
        QVERIFY(stopped);
        QVERIFY2(!(*stopped)["playing"].toBool(), stream.lastData);
        QCOMPARE((*stopped)["lastTriggeredBy"].toString(), QStringLiteral("final"));
        fixture.stop();
    }

    // A server destroyed while big bodies are still being read does not wait for them, and
    // the reads that finish afterwards touch nothing of it.
    void destroyWhileBodiesAreRead()
    {
        QByteArray body = "{";
        for (int i = 0; body.size() < 1000000; ++i)
            body += "\"k" + QByteArray::number(i) + "\":0,";
        body += "\"clientName\":\"Late\"}";
        const QByteArray request = "POST /play/x HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                   "Content-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;

        auto fixture = std::make_unique<Fixture>();
        QVERIFY(fixture->start());
        std::vector<int> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(TestHttp::connectTo(fixture->port));
            QVERIFY(TestHttp::sendAll(clients.back(), request));
        }
        fixture.reset();
        for (int fd : clients)
            ::close(fd);

        // A new server's heavy request is read after the abandoned ones (one queue for all).
        Fixture next;
        QVERIFY(next.start());
        QCOMPARE(TestHttp::curl(next.port, "POST", "/play/y", body).status, 200);
        QCOMPARE(next.calls, QStringList{"play:y"});
        next.stop();
    }

    // A program started while the server runs (a browser opened by a link) must not keep
    // the port after stop.
    void portFreedWhileChildRuns()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        // A connection is open too, so that accepted sockets are covered as well.
        QCOMPARE(TestHttp::curl(fixture.port, "GET", "/info").status, 200);
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(child.waitForStarted());
        fixture.stop();
        const int fd = TestHttp::listenOn(fixture.port);
        child.kill();
        child.waitForFinished();
        QVERIFY2(fd >= 0, "the port is still bound by the child process");
        ::close(fd);
    }

    // Two requests on one connection: the second is read and answered like the first.
    void secondRequestOnKeepAliveConnection()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const int fd = TestHttp::connectTo(fixture.port);
        QVERIFY(fd >= 0);
        QByteArray bytes;
        QVERIFY(TestHttp::sendAll(fd, "GET /info HTTP/1.1\r\nHost: x\r\n\r\n"));
        QVERIFY(TestHttp::readUntil(fd, bytes, TestHttp::hasWholeAnswer));
        const Answer first = TestHttp::parse(bytes);
        QCOMPARE(first.status, 200);
        QVERIFY(first.header("connection") != "close");

        bytes.clear();
        QVERIFY(TestHttp::sendAll(fd,
            "POST /play/random HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 20\r\n\r\n{\"clientName\":\"Hal\"}"));
        QVERIFY(TestHttp::readUntil(fd, bytes, TestHttp::hasWholeAnswer));
        const Answer second = TestHttp::parse(bytes);
        ::close(fd);
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, QByteArray(R"({"success":true,"message":"Random fart played!"})"));
        QCOMPARE(fixture.calls, QStringList{"random"});
        QCOMPARE(fixture.server->lastTriggeredBy(), std::optional<QString>("Hal"));
        fixture.stop();
    }

    // A client that asks before sending its body gets "100 Continue", then the answer.
    void expectContinue()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const int fd = TestHttp::connectTo(fixture.port);
        QVERIFY(fd >= 0);
        QByteArray bytes;
        QVERIFY(TestHttp::sendAll(fd,
            "POST /play/x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Type: application/json\r\n"
            "Content-Length: 20\r\n\r\n"));
        QVERIFY(TestHttp::readUntil(fd, bytes, [](const QByteArray &b) { return b.contains("\r\n\r\n"); }));
        QVERIFY2(bytes.startsWith("HTTP/1.1 100 Continue\r\n"), bytes);
        QVERIFY(fixture.calls.isEmpty());

        QVERIFY(TestHttp::sendAll(fd, "{\"clientName\":\"Ivy\"}"));
        QVERIFY(TestHttp::readUntil(fd, bytes, TestHttp::hasWholeAnswer));
        ::close(fd);
        QCOMPARE(TestHttp::parse(bytes).status, 200);
        QCOMPARE(fixture.calls, QStringList{"play:x"});
        QCOMPARE(fixture.server->lastTriggeredBy(), std::optional<QString>("Ivy"));
        fixture.stop();
    }

    void eventsFollowPlayAndStop()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        EventStream stream(fixture.port);
        const Answer head = stream.head();
        QCOMPARE(head.status, 200);
        QCOMPARE(head.header("content-type"), QByteArray("text/event-stream"));
        QVERIFY(!head.has("content-length"));
        verifyCors(head, true);

        // On connect: the state as it stands, keys in this order.
        const auto first = stream.next();
        QVERIFY(first);
        QCOMPARE(stream.lastData,
            QByteArray(R"({"playing":false,"id":null,"label":null,"page":null,"durationMs":0,"positionMs":0,)"
                       R"("lastTriggeredBy":null})"));

        QCOMPARE(
            TestHttp::curl(fixture.port, "POST", "/play/assets/03%20Squirk.wav", R"({"clientName":"Gus"})")
                .status,
            200);
        const auto playing = stream.nextWhere([](const QJsonObject &e) { return e["playing"].toBool(); });
        QVERIFY(playing);
        QCOMPARE((*playing)["id"].toString(), QStringLiteral("assets/03 Squirk.wav"));
        QCOMPARE((*playing)["label"].toString(), QStringLiteral("Label of assets/03 Squirk.wav"));
        QCOMPARE((*playing)["page"].toInt(-1), 0);
        QCOMPARE((*playing)["durationMs"].toInt(), 2000);
        QCOMPARE((*playing)["lastTriggeredBy"].toString(), QStringLiteral("Gus"));

        QCOMPARE(TestHttp::curl(fixture.port, "POST", "/stop", R"({"clientName":"Hal"})").status, 200);
        const auto stopped = stream.nextWhere([](const QJsonObject &e) { return !e["playing"].toBool(); });
        QVERIFY(stopped);
        QVERIFY((*stopped)["id"].isNull());
        QCOMPARE(fixture.calls, (QStringList{"play:assets/03 Squirk.wav", "stop"}));

        // A change made by the board reaches the stream at once (the goal is 50 ms; the
        // bound is generous for a loaded machine).
        const auto publishedAt = std::chrono::steady_clock::now();
        fixture.server->publishState({true, QStringLiteral("assets/x.wav"), QStringLiteral("X"), 3, 1500, 0});
        const auto pushed = stream.next();
        const auto took = std::chrono::steady_clock::now() - publishedAt;
        QVERIFY(pushed);
        QCOMPARE((*pushed)["page"].toInt(), 3);
        QVERIFY2(took < 500ms,
            qPrintable(QString::number(std::chrono::duration<double, std::milli>(took).count())));

        // A position report alone is no news; the clip starting over is.
        fixture.server->publishState(
            {true, QStringLiteral("assets/x.wav"), QStringLiteral("X"), 3, 1500, 700});
        QVERIFY(!stream.next(300ms));
        fixture.server->publishState({true, QStringLiteral("assets/x.wav"), QStringLiteral("X"), 3, 1500, 0});
        const auto restarted = stream.next();
        QVERIFY(restarted);
        QVERIFY((*restarted)["positionMs"].toInt() < 700);
        fixture.stop();
    }

    // 32 clients hold every slot: a new client gets 503, one that comes back takes over its
    // own oldest stream, and a stream that ends frees its place.
    void eventStreamLimit()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        std::vector<std::unique_ptr<EventStream>> streams;
        for (int i = 0; i < VuvaServer::maxEventStreams; ++i) {
            const QByteArray from = "127.0.0." + QByteArray::number(2 + i);
            streams.push_back(std::make_unique<EventStream>(fixture.port, 0, from.constData()));
            QCOMPARE(streams.back()->head().status, 200);
            QVERIFY(streams.back()->next());
        }
        QCOMPARE(fixture.server->eventStreamCount(), 32);

        EventStream refused(fixture.port, 0, "127.0.0.100");
        const Answer busy = refused.head();
        QCOMPARE(busy.status, 503);
        QCOMPARE(busy.header("content-type"), QByteArray("application/json"));
        QVERIFY(!QJsonDocument::fromJson(busy.body).object().value("error").toString().isEmpty());
        verifyCors(busy, true);

        EventStream back(fixture.port, 0, "127.0.0.2");
        QCOMPARE(back.head().status, 200);
        QVERIFY(back.next());
        QVERIFY(streams.front()->waitForClose());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.server->eventStreamCount(), 32, 5000);

        streams[1]->close();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.server->eventStreamCount(), 31, 5000);
        EventStream again(fixture.port, 0, "127.0.0.101");
        QCOMPARE(again.head().status, 200);
        fixture.stop();
    }

    // A client that vanished from the network (no reset, nothing) frees its stream slot
    // within a minute, though the heartbeats it never takes fit in the kernel's buffer.
    void vanishedClientFreesItsSlot()
    {
        PrivateNetwork network;
        if (!network.error.isEmpty())
            QSKIP(qPrintable(network.error));
        Fixture fixture;
        QVERIFY(fixture.start());
        EventStream gone(fixture.port, 0, "127.0.0.2");
        QCOMPARE(gone.head().status, 200);
        QVERIFY(gone.next());
        QCOMPARE(fixture.server->eventStreamCount(), 1);

        QVERIFY(PrivateNetwork::cutOff(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")));
        // News the client will never acknowledge.
        fixture.server->publishState({true, QStringLiteral("assets/x.wav"), QStringLiteral("X"), 0, 900, 0});
        QTRY_COMPARE_WITH_TIMEOUT(fixture.server->eventStreamCount(), 0, 60000);
        fixture.stop();
    }

    // One address holds at most four streams: a fifth closes that address's oldest, and the
    // streams of other addresses stay.
    void eventStreamsPerAddress()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        EventStream other(fixture.port, 0, "127.0.0.3");
        QCOMPARE(other.head().status, 200);
        QVERIFY(other.next());
        std::vector<std::unique_ptr<EventStream>> streams;
        for (int i = 0; i < 5; ++i) {
            streams.push_back(std::make_unique<EventStream>(fixture.port, 0, "127.0.0.2"));
            QCOMPARE(streams.back()->head().status, 200);
            QVERIFY(streams.back()->next());
        }
        QVERIFY(streams.front()->waitForClose());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.server->eventStreamCount(), 5, 5000);

        // The four newest and the other address's stream still get every event.
        fixture.server->publishState({true, QStringLiteral("assets/x.wav"), QStringLiteral("X"), 0, 900, 0});
        for (qsizetype i = 1; i < 5; ++i) {
            const auto event = streams[i]->next();
            QVERIFY(event);
            QCOMPARE((*event)["label"].toString(), QStringLiteral("X"));
        }
        QVERIFY(other.next());
        fixture.stop();
    }

    // A client that stops reading is dropped; meanwhile others get every event and /info
    // stays quick.
    void slowEventReaderIsDropped()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        EventStream stuck(fixture.port, 4096); // reads nothing after this line
        EventStream reader(fixture.port);
        QCOMPARE(reader.head().status, 200);
        QVERIFY(reader.next());
        QTRY_COMPARE_WITH_TIMEOUT(fixture.server->eventStreamCount(), 2, 5000);

        const QString padding(2000, QLatin1Char('p'));
        QList<double> infoTimes;
        for (int i = 0; i < 300 && fixture.server->eventStreamCount() > 1; ++i) {
            const QString label = QString::number(i) + padding;
            fixture.server->publishState({true, QStringLiteral("assets/x.wav"), label, 0, 1000 + i, 0});
            const auto event = reader.next();
            QVERIFY(event);
            QCOMPARE((*event)["label"].toString(), label);
            if (i % 10 == 0)
                infoTimes << timeInfo(fixture.port);
        }
        QTRY_COMPARE_WITH_TIMEOUT(fixture.server->eventStreamCount(), 1, 15000);
        QVERIFY(!infoTimes.contains(-1));
        qInfo("GET /info beside a stuck event reader: median %.1f ms, worst %.1f ms", median(infoTimes),
            *std::max_element(infoTimes.begin(), infoTimes.end()));
        QVERIFY(median(infoTimes) < 100);
        fixture.stop();
    }

    void streamsEndOnStop()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        std::vector<std::unique_ptr<EventStream>> streams;
        for (int i = 0; i < 3; ++i) {
            streams.push_back(std::make_unique<EventStream>(fixture.port));
            QCOMPARE(streams.back()->head().status, 200);
        }
        fixture.stop();
        for (auto &stream : streams)
            QVERIFY(stream->waitForClose());
        QCOMPARE(fixture.server->eventStreamCount(), 0);
        // And a new start serves streams again.
        QVERIFY(fixture.start());
        EventStream again(fixture.port);
        QCOMPARE(again.head().status, 200);
        fixture.stop();
    }

    // Big play bodies are read off the I/O thread: they do not hold up others' /info.
    void heavyBodiesDoNotDelayOthers()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const QByteArray body
            = QByteArray("{\"clientName\":\"Heavy\",\"pad\":\"") + QByteArray(1000000, 'z') + "\"}";
        const QByteArray request = "POST /play/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                   "Content-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        std::atomic<int> finished{0};
        std::atomic<int> exchanged{0};
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c) {
            clients.emplace_back([&, port = fixture.port] {
                for (int i = 0; i < 3; ++i) {
                    if (TestHttp::parse(TestHttp::rawExchange(port, request)).status == 200)
                        ++answered;
                    ++exchanged;
                }
                ++finished;
            });
        }
        QList<double> infoTimes;
        while (finished < 4) {
            infoTimes << timeInfo(fixture.port);
            // The play callbacks need this thread's event loop: it runs until the next play is
            // answered, then /info is asked again.
            const int seen = exchanged;
            QVERIFY(QTest::qWaitFor([&] { return exchanged > seen || finished == 4; }, 60000));
        }
        for (auto &client : clients)
            client.join();
        QCOMPARE(answered.load(), 12);
        QCOMPARE(fixture.server->lastTriggeredBy(), std::optional<QString>("Heavy"));
        QVERIFY(!infoTimes.contains(-1));
        qInfo("GET /info beside four 1 MB bodies: median %.1f ms over %lld", median(infoTimes),
            static_cast<long long>(infoTimes.size()));
        QVERIFY(median(infoTimes) < 100);
        fixture.stop();
    }

    // Under a 1,024-file limit (a cap of 512), connections that wait for their client, with
    // nothing sent or with a body begun, are closed oldest first to make room: a new client is
    // answered at once.
    void waitingConnectionsDoNotLockOut_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<QString>("sent");

        QTest::newRow("idle") << 2000 << QString();
        QTest::newRow("waiting for a body") << 520
                                            << QStringLiteral("POST /play/x HTTP/1.1\\r\\nHost: x\\r\\n"
                                                              "Content-Length: 100\\r\\n\\r\\n{");
    }

    void waitingConnectionsDoNotLockOut()
    {
        QFETCH(int, connections);
        QFETCH(QString, sent);
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        if (saved.rlim_max < 1024)
            QSKIP("the open-file limit is below 1024 here");
        rlimit lowered = saved;
        lowered.rlim_cur = 1024;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });

        Fixture fixture;
        QVERIFY(fixture.start());
        // The waiting clients live in another process, with room for their sockets. A
        // connection the server has closed already may refuse the bytes: that is fine.
        QProcess waiting;
        waiting.start(QStringLiteral("python3"),
            {QStringLiteral("-c"), QStringLiteral(R"(
import resource, socket, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(4096, hard), hard))
port, count, sent = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].encode().decode("unicode_escape").encode()
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    try:
        s.sendall(sent)
    except OSError:
        pass
    held.append(s)
print("ready", flush=True)
sys.stdin.read()
)"),
                QString::number(fixture.port), QString::number(connections), sent});
        QVERIFY(waiting.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += waiting.readAllStandardOutput()).contains("ready"), 60000);
        // Open means accepted: the server has taken every waiting connection off its queue.
        QTRY_COMPARE_WITH_TIMEOUT(acceptQueueLength(fixture.port), 0, 30000);

        QList<double> times;
        for (int i = 0; i < 3; ++i)
            times << timeInfo(fixture.port);
        waiting.closeWriteChannel();
        waiting.waitForFinished(10000);
        QVERIFY2(!times.contains(-1), "GET /info was not answered");
        qInfo("GET /info beside %d waiting connections: %.1f, %.1f, %.1f ms", connections, times[0], times[1],
            times[2]);
        fixture.stop();
    }

    // A chunked request whose chunk line, extension or trailer never ends is refused once the
    // read buffer is full, long before a client could fill the server's memory with it.
    void unendingChunkLinesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<char>("filler");

        QTest::newRow("extension") << QByteArray("2;e=") << 'a';
        QTest::newRow("trailer") << QByteArray("0\r\nX-Trailer: ") << 'a';
        QTest::newRow("leading zeros of a size") << QByteArray() << '0';
        QTest::newRow("extension after a chunk") << QByteArray("1\r\nz\r\n1;e=") << 'b';
    }

    void unendingChunkLinesAreRefused()
    {
        QFETCH(QByteArray, start);
        QFETCH(char, filler);
        Fixture fixture;
        QVERIFY(fixture.start());

        const int fd = TestHttp::connectTo(fixture.port);
        QVERIFY(fd >= 0);
        const int sendBuffer = 64 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        QVERIFY(TestHttp::sendAll(
            fd, "POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + start));
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const QByteArray block(64 * 1024, filler);
        const qint64 giveUpAt = 32LL * 1024 * 1024;
        qint64 sent = 0;
        QByteArray received;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, short(POLLIN | (sent < giveUpAt ? POLLOUT : 0)), 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[4096];
                const auto n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n > 0) {
                    received.append(chunk, n);
                    if (TestHttp::hasWholeAnswer(received))
                        break;
                    continue;
                }
                if (n == 0 || errno != EAGAIN)
                    break;
            }
            if (ready.revents & POLLOUT) {
                const auto n = ::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
                if (n > 0)
                    sent += n;
                else if (errno != EAGAIN)
                    sent = giveUpAt; // the server closed: read what it said
            }
        }
        ::close(fd);
        const Answer got = TestHttp::parse(received);
        qInfo("refused after the client had sent %.1f MiB", double(sent) / (1024 * 1024));
        QVERIFY2(got.status == 400 || got.status == 431, received.left(200));
        QVERIFY(sent < 16LL * 1024 * 1024);
        QVERIFY(fixture.calls.isEmpty());
        // Still serving.
        QCOMPARE(TestHttp::curl(fixture.port, "GET", "/info").status, 200);
        fixture.stop();
    }

    // The request log on a closed output: the server neither dies (SIGPIPE) nor stops.
    void logToClosedPipe()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        QList<int> statuses;
        {
            StdoutPipe pipe(true);
            for (int i = 0; i < 5; ++i)
                statuses << TestHttp::curl(fixture.port, "GET", "/info").status;
        }
        QCOMPARE(statuses, QList<int>(5, 200));
        fixture.stop();
    }

    // The request log on an output nobody reads: every request is still answered, and
    // the lines that found no room are counted.
    void logToBlockedPipe()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const auto droppedBefore = RequestLog::droppedLines();
        int answered = 0;
        {
            StdoutPipe pipe(false);
            const int fd = TestHttp::connectTo(fixture.port);
            QVERIFY(fd >= 0);
            for (int i = 0; i < 6000; ++i) {
                QByteArray bytes;
                if (!TestHttp::sendAll(fd, "GET /info HTTP/1.1\r\nHost: x\r\n\r\n")
                    || !TestHttp::readUntil(fd, bytes, TestHttp::hasWholeAnswer, 5s))
                    break;
                ++answered;
            }
            ::close(fd);
        }
        QCOMPARE(answered, 6000);
        QVERIFY(RequestLog::droppedLines() > droppedBefore);
        fixture.stop();
    }

    void destroyWhileRunning()
    {
        auto fixture = std::make_unique<Fixture>();
        QVERIFY(fixture->start());
        const quint16 port = fixture->port;
        QCOMPARE(TestHttp::curl(port, "GET", "/info").status, 200);
        fixture.reset();
        QCOMPARE(TestHttp::curl(port, "GET", "/info").status, 0);
    }
};

BLORP_TEST_MAIN(TestVuvaServer)
#include "tst_vuva_server.moc"
