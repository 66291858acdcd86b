// The /events stream: what it carries, how many a server keeps, and clients that vanish or
// stop reading.

#include "vuva_server_fixture.h"

using namespace VuvaServerFixture;

class TestVuvaServerEvents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No D-Bus here: the advertisement fails at once, as on a machine without a daemon.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/blorptastic-test-bus");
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

        // A change made by the board reaches the stream by itself (how fast is measured by
        // bench/sse_clients.py).
        fixture.server->publishState({true, QStringLiteral("assets/x.wav"), QStringLiteral("X"), 3, 1500, 0});
        const auto pushed = stream.next();
        QVERIFY(pushed);
        QCOMPARE((*pushed)["page"].toInt(), 3);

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

    // A client that stops reading is dropped; meanwhile others get every event and /info is
    // answered.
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
        int infoAsked = 0;
        int infoAnsweredCount = 0;
        for (int i = 0; i < 300 && fixture.server->eventStreamCount() > 1; ++i) {
            const QString label = QString::number(i) + padding;
            fixture.server->publishState({true, QStringLiteral("assets/x.wav"), label, 0, 1000 + i, 0});
            const auto event = reader.next();
            QVERIFY(event);
            QCOMPARE((*event)["label"].toString(), label);
            if (i % 10 == 0) {
                ++infoAsked;
                infoAnsweredCount += infoAnswered(fixture.port);
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(fixture.server->eventStreamCount(), 1, 15000);
        QCOMPARE(infoAnsweredCount, infoAsked);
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
};

BLORP_TEST_MAIN(TestVuvaServerEvents)
#include "tst_vuva_server_events.moc"
