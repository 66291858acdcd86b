// Clients that send too much, too slowly or forever: the server keeps answering others and
// bounds what it holds.

#include "vuva_server_fixture.h"

using namespace VuvaServerFixture;

class TestVuvaServerHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No D-Bus here: the advertisement fails at once, as on a machine without a daemon.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/blorptastic-test-bus");
    }

    // Big play bodies are read off the I/O thread while /info is answered beside them (how
    // quickly: bench/remote_load.sh, a 5 KB body beside a heavy one).
    void heavyBodiesDoNotDelayOthers()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const QByteArray body
            = QByteArray("{\"clientName\":\"Heavy\",\"pad\":\"") + QByteArray(1000000, 'z') + "\"}";
        const QByteArray request = "POST /play/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                   "Content-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        // How long a heavy play takes is not tested here (bench/remote_load.sh measures it):
        // under ThreadSanitizer reading one such body's client name takes over a second, and
        // four of them share two reader threads on a machine that may be busy. The clients
        // wait longer than the server gives a handler before its 503.
        constexpr auto heavyPatience = std::chrono::seconds(60);
        std::atomic<int> finished{0};
        std::atomic<int> exchanged{0};
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; ++c) {
            clients.emplace_back([&, port = fixture.port] {
                for (int i = 0; i < 3; ++i) {
                    if (TestHttp::parse(TestHttp::rawExchange(port, request, false, heavyPatience)).status
                        == 200)
                        ++answered;
                    ++exchanged;
                }
                ++finished;
            });
        }
        int infoAsked = 0;
        int infoAnsweredCount = 0;
        while (finished < 4) {
            ++infoAsked;
            infoAnsweredCount += infoAnswered(fixture.port);
            // The play callbacks need this thread's event loop: it runs until the next play is
            // answered, then /info is asked again.
            const int seen = exchanged;
            QVERIFY(QTest::qWaitFor([&] { return exchanged > seen || finished == 4; },
                int(std::chrono::milliseconds(heavyPatience).count())));
        }
        for (auto &client : clients)
            client.join();
        QCOMPARE(answered.load(), 12);
        QCOMPARE(fixture.server->lastTriggeredBy(), std::optional<QString>("Heavy"));
        QCOMPARE(infoAnsweredCount, infoAsked);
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

        int answered = 0;
        for (int i = 0; i < 3; ++i)
            answered += infoAnswered(fixture.port);
        waiting.closeWriteChannel();
        waiting.waitForFinished(10000);
        QCOMPARE(answered, 3);
        fixture.stop();
    }

    // A flood of requests with long targets writes a bounded log: past the rate each request
    // is only counted, a line each second says how many went unlogged, and no request is
    // missing from the sum of the two.
    void floodedLogStaysBounded()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const QByteArray request
            = "GET /" + QByteArray(7900, 'x') + " HTTP/1.1\r\nHost: x\r\n\r\n"; // answered 404
        StdoutCapture log;
        const auto began = std::chrono::steady_clock::now();
        const int fd = TestHttp::connectTo(fixture.port);
        QVERIFY(fd >= 0);
        int sent = 0;
        while (std::chrono::steady_clock::now() - began < 1500ms) {
            QByteArray answer;
            QVERIFY(TestHttp::sendAll(fd, request));
            QVERIFY(TestHttp::readUntil(fd, answer, TestHttp::hasWholeAnswer, 5s));
            ++sent;
        }
        ::close(fd);
        const QByteArray logged = log.finish();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        qInfo("%d requests in %.2f s: %lld bytes logged (%.0f a second)", sent, seconds,
            static_cast<long long>(logged.size()), double(logged.size()) / seconds);

        static const QRegularExpression countLine(
            R"(^\[request log\] (\d+) requests not logged in the last second \(more than 50 a second\)$)");
        qint64 lines = 0;
        qint64 unlogged = 0;
        for (const QByteArray &line : logged.trimmed().split('\n')) {
            const QRegularExpressionMatch count = countLine.match(QString::fromUtf8(line));
            if (count.hasMatch()) {
                unlogged += count.captured(1).toLongLong();
                continue;
            }
            QVERIFY2(line.endsWith("\tGET\t[404] /" + QByteArray(199, 'x') + "\u2026"), line.left(300));
            ++lines;
        }
        QCOMPARE(lines + unlogged, qint64(sent));
        // A burst of a second's worth, then the rate, and one count a second.
        QVERIFY2(double(lines) <= 50 * (seconds + 2), QByteArray::number(lines));
        QVERIFY(logged.size() < 300 * 50 * (seconds + 3));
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
};

BLORP_TEST_MAIN(TestVuvaServerHostile)
#include "tst_vuva_server_hostile.moc"
