// The server's routes and answers: every route's status, headers and body, bad requests,
// failing and absent callbacks, and the request log.

#include "vuva_server_fixture.h"

using namespace VuvaServerFixture;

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
        const QByteArray replayed = R"({"success":true,"message":"Replayed"})";
        row("replay") << QByteArray("POST") << QByteArray("/replay") << QByteArray(R"({"clientName":"Gus"})")
                      << json << 200 << replayed << json << true << QStringList{"replay"} << "Gus";
        row("replay, bad body") << QByteArray("POST") << QByteArray("/replay") << QByteArray("7") << json
                                << 500 << QByteArray(R"({"error":*)") << QByteArray("text/plain") << true
                                << QStringList() << none;
        row("get replay") << QByteArray("GET") << QByteArray("/replay") << QByteArray() << QByteArray() << 404
                          << QByteArray("Not found") << QByteArray("text/plain") << true << QStringList()
                          << none;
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

    // /sounds and /info change only with the catalogue and the last client: each is built once
    // per change and served as built until the next.
    void answersFollowTheirChanges()
    {
        Fixture fixture;
        QVERIFY(fixture.start());
        const Answer first = TestHttp::curl(fixture.port, "GET", "/sounds");
        const Answer again = TestHttp::curl(fixture.port, "GET", "/sounds");
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body, first.body);
        QCOMPARE(again.header("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(fixture.calls.count(QStringLiteral("sounds")), 1);

        fixture.catalogue.append({QStringLiteral("Honk"), QStringLiteral("assets/07 Honk.wav")});
        fixture.server->soundsChanged();
        const Answer changed = TestHttp::curl(fixture.port, "GET", "/sounds");
        QVERIFY2(changed.body.endsWith(
                     R"({"id":"assets/07 Honk.wav","label":"Honk","path":"assets/07 Honk.wav"}]})"),
            changed.body);
        QCOMPARE(fixture.calls.count(QStringLiteral("sounds")), 2);

        const QByteArray info = R"({"name":"Blorptastic","version":"1.0","port":%1,"lastTriggeredBy":%2})";
        const auto infoWith = [&](const char *name) {
            return QString::fromLatin1(info).arg(fixture.port).arg(QLatin1String(name)).toUtf8();
        };
        QCOMPARE(TestHttp::curl(fixture.port, "GET", "/info").body, infoWith("null"));
        for (const char *client : {"Dee", "Dee", "Eve"}) {
            QCOMPARE(TestHttp::curl(fixture.port, "POST", "/play/random",
                         QStringLiteral(R"({"clientName":"%1"})").arg(QLatin1String(client)).toUtf8())
                         .status,
                200);
            QCOMPARE(TestHttp::curl(fixture.port, "GET", "/info").body,
                infoWith(QByteArray('"' + QByteArray(client) + '"').constData()));
        }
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

    // What a client puts in the target reaches the terminal cut and with every byte outside
    // printable ASCII escaped, so a request can neither flood the log nor drive the terminal.
    void requestLogTargets_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("logged");

        QTest::newRow("plain") << QByteArray("/info?a=b") << QByteArray("/info?a=b");
        // U+009B is a terminal's one-character control sequence introducer; the query is
        // not decoded, so any byte may come there.
        QTest::newRow("raw bytes") << QByteArray("/\xc2\x9b"
                                                 "2J\xc3\xa9?q=\xff\x9b")
                                   << QByteArray("/\\xC2\\x9B2J\\xC3\\xA9?q=\\xFF\\x9B");
        QTest::newRow("backslash") << QByteArray("/a\\b") << QByteArray("/a\\x5Cb");
        QTest::newRow("exactly the limit")
            << QByteArray("/" + QByteArray(199, 'a')) << QByteArray("/" + QByteArray(199, 'a'));
        QTest::newRow("long path") << QByteArray("/" + QByteArray(7900, 'a'))
                                   << QByteArray("/" + QByteArray(199, 'a') + "\u2026");
        // An escape is never cut in two.
        QTest::newRow("escape at the cut") << QByteArray("/" + QByteArray(197, 'a') + "\xc3\xa9zz")
                                           << QByteArray("/" + QByteArray(197, 'a') + "\u2026");
        QTest::newRow("long query") << QByteArray("/info?" + QByteArray(500, 'q'))
                                    << QByteArray("/info?" + QByteArray(194, 'q') + "\u2026");
    }

    void requestLogTargets()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, logged);
        Fixture fixture;
        QVERIFY(fixture.start());
        StdoutCapture log;
        const QByteArray raw = TestHttp::rawExchange(
            fixture.port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QVERIFY2(TestHttp::parse(raw).status != 0, raw);
        const QList<QByteArray> lines = log.finish().trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        const qsizetype status = lines[0].indexOf("] ");
        QVERIFY2(status > 0, lines[0]);
        QCOMPARE(lines[0].mid(status + 2), logged);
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

    // Transfer codings: chunked must be the last one and come once, or the end of the body is
    // a guess (400); a coding before it that the server does not decode is 501. Both carry the
    // CORS headers, so that a page sees why.
    void transferCodings_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected");

        // Framing that can be read reaches the routes: this one answers 404.
        const QByteArray chunkedBody = "0\r\n\r\n";
        QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << chunkedBody << 404;
        QTest::newRow("chunked in capitals")
            << QByteArray("Transfer-Encoding: CHUNKED\r\n") << chunkedBody << 404;
        QTest::newRow("chunked, identity")
            << QByteArray("Transfer-Encoding: chunked, identity\r\n") << chunkedBody << 400;
        QTest::newRow("chunked twice")
            << QByteArray("Transfer-Encoding: chunked, chunked\r\n") << chunkedBody << 400;
        QTest::newRow("identity with a length")
            << QByteArray("Transfer-Encoding: identity\r\nContent-Length: 2\r\n") << QByteArray("{}") << 400;
        QTest::newRow("gzip alone") << QByteArray("Transfer-Encoding: gzip\r\n") << QByteArray("{}") << 400;
        QTest::newRow("empty list") << QByteArray("Transfer-Encoding: ,\r\n") << chunkedBody << 400;
        QTest::newRow("chunked with a parameter")
            << QByteArray("Transfer-Encoding: chunked;q=1\r\n") << chunkedBody << 400;
        QTest::newRow("gzip, chunked")
            << QByteArray("Transfer-Encoding: gzip, chunked\r\n") << chunkedBody << 501;
        QTest::newRow("unknown coding, spaced")
            << QByteArray("Transfer-Encoding:  x-squash ,Chunked \r\n") << chunkedBody << 501;
        QTest::newRow("unknown coding in a field of its own")
            << QByteArray("Transfer-Encoding: br\r\nTransfer-Encoding: chunked\r\n") << chunkedBody << 501;
    }

    void transferCodings()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        Fixture fixture;
        QVERIFY(fixture.start());

        const QByteArray raw = TestHttp::rawExchange(
            fixture.port, "POST /upload HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + body, true);
        const Answer got = TestHttp::parse(raw);
        QVERIFY2(got.status == expected, raw.left(300));
        verifyCors(got, true);
        verifyLayerHeaders(got);
        if (expected != 404) {
            QCOMPARE(got.header("connection").toLower(), QByteArray("close"));
            // Nothing after the refused head is read as a request of its own.
            QCOMPARE(raw.count("HTTP/1.1 "), 1);
        }
        QCOMPARE(TestHttp::curl(fixture.port, "GET", "/info").status, 200);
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
};

BLORP_TEST_MAIN(TestVuvaServer)
#include "tst_vuva_server.moc"
