// The server starting and stopping, its port, and connections that outlive a request:
// keep-alive, Expect, a busy or gone UI thread, a closed or blocked log.

#include "vuva_server_fixture.h"

using namespace VuvaServerFixture;

class TestVuvaServerLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No D-Bus here: the advertisement fails at once, as on a machine without a daemon.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/blorptastic-test-bus");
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
        // Every line offered, so that the output falls behind (the rate is tested beside the flood).
        RequestLog::setLinesPerSecond(0);
        const auto restoreRate
            = qScopeGuard([] { RequestLog::setLinesPerSecond(RequestLog::defaultLinesPerSecond); });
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

    // GET /sounds asked over and over while the server stops and goes (with its stop, or
    // destroyed as it runs): each is answered or its connection dropped, and no callback
    // reaches a server that is gone.
    void soundsWhileTheServerGoes_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("stopped, then destroyed") << true;
        QTest::newRow("destroyed while running") << false;
    }

    void soundsWhileTheServerGoes()
    {
        QFETCH(bool, stopFirst);
        for (int round = 0; round < 4; ++round) {
            auto fixture = std::make_unique<Fixture>();
            QVERIFY(fixture->start());
            std::atomic<bool> done{false};
            std::atomic<int> answered{0};
            std::vector<std::thread> clients;
            for (int c = 0; c < 4; ++c) {
                clients.emplace_back([&done, &answered, port = fixture->port] {
                    while (!done) {
                        const int status = TestHttp::parse(TestHttp::rawExchange(port,
                                                               "GET /sounds HTTP/1.1\r\nHost: x\r\n"
                                                               "Connection: close\r\n\r\n",
                                                               false, 5s))
                                               .status;
                        answered += status == 200;
                    }
                });
            }
            const auto joinClients = qScopeGuard([&] {
                done = true;
                for (std::thread &client : clients)
                    client.join();
            });
            QTRY_VERIFY(answered > 20);
            if (stopFirst)
                fixture->stop();
            fixture.reset();
            // What was on its way to the server's thread arrives now, if at all.
            QCoreApplication::processEvents();
        }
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

BLORP_TEST_MAIN(TestVuvaServerLifecycle)
#include "tst_vuva_server_lifecycle.moc"
