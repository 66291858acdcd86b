#include "remote/http_request_helpers.h"
#include "test_env.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>

#include <ostream>
#include <system_error>

using namespace blorp;

class TestHttpRequestHelpers : public QObject
{
    Q_OBJECT

private slots:
    void splitTarget_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("query");

        QTest::newRow("origin form") << QByteArray("/info") << true << QByteArray("/info") << QByteArray();
        QTest::newRow("query kept raw") << QByteArray("/play/a.wav?x=%zz&y") << true
                                        << QByteArray("/play/a.wav") << QByteArray("x=%zz&y");
        QTest::newRow("empty query") << QByteArray("/info?") << true << QByteArray("/info") << QByteArray();
        QTest::newRow("escapes stay encoded") << QByteArray("/play/03%20Squirk.wav") << true
                                              << QByteArray("/play/03%20Squirk.wav") << QByteArray();
        QTest::newRow("utf-8 escapes") << QByteArray("/play/Bl%C3%A5b%C3%A6r") << true
                                       << QByteArray("/play/Bl%C3%A5b%C3%A6r") << QByteArray();
        QTest::newRow("asterisk") << QByteArray("*") << true << QByteArray("*") << QByteArray();
        QTest::newRow("absolute form")
            << QByteArray("http://127.0.0.1:8420/info?x") << true << QByteArray("/info") << QByteArray("x");
        QTest::newRow("absolute form, no path")
            << QByteArray("http://host") << true << QByteArray("/") << QByteArray();
        QTest::newRow("absolute form, query only")
            << QByteArray("http://host?a=1") << true << QByteArray("/") << QByteArray("a=1");
        QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray();
        QTest::newRow("relative") << QByteArray("info") << false << QByteArray() << QByteArray();
        QTest::newRow("no scheme") << QByteArray("://host/info") << false << QByteArray() << QByteArray();
        QTest::newRow("bad scheme") << QByteArray("ht_tp://host/info") << false << QByteArray()
                                    << QByteArray();
        QTest::newRow("broken escape") << QByteArray("/play/%zz") << false << QByteArray() << QByteArray();
        QTest::newRow("short escape") << QByteArray("/play/a%2") << false << QByteArray() << QByteArray();
        QTest::newRow("escape not utf-8") << QByteArray("/play/%FF") << false << QByteArray() << QByteArray();
        QTest::newRow("overlong escape")
            << QByteArray("/play/%C0%AF") << false << QByteArray() << QByteArray();
    }

    void splitTarget()
    {
        QFETCH(QByteArray, target);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, query);

        const auto split = blorp::splitTarget(target.toStdString());
        QCOMPARE(split.has_value(), accepted);
        if (!split)
            return;
        QCOMPARE(QByteArray::fromStdString(split->path), path);
        QCOMPARE(QByteArray::fromStdString(split->query), query);
    }

    void httpDate_data()
    {
        QTest::addColumn<qint64>("moment");
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("epoch") << qint64(0) << QByteArray("Thu, 01 Jan 1970 00:00:00 GMT");
        QTest::newRow("RFC 7231 example") << qint64(784111777) << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT");
        QTest::newRow("leap day") << qint64(951782400) << QByteArray("Tue, 29 Feb 2000 00:00:00 GMT");
        QTest::newRow("last second of a year")
            << qint64(1798761599) << QByteArray("Thu, 31 Dec 2026 23:59:59 GMT");
    }

    // Whatever the locale and time zone: the date is always English and in GMT.
    void httpDate()
    {
        QFETCH(qint64, moment);
        QFETCH(QByteArray, text);
        const QByteArray savedZone = qgetenv("TZ");
        qputenv("TZ", "Pacific/Auckland");
        tzset();
        const std::string made = blorp::httpDate(std::time_t(moment));
        qputenv("TZ", savedZone);
        tzset();
        QCOMPARE(QByteArray::fromStdString(made), text);
    }

    void contentType_data()
    {
        QTest::addColumn<QByteArray>("declared"); // "<none>": no Content-Type was set
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("sent");

        const QByteArray none = "<none>";
        QTest::newRow("ascii, none") << none << QByteArray("Not found") << QByteArray("text/plain");
        QTest::newRow("ascii, declared")
            << QByteArray("application/json") << QByteArray("{}") << QByteArray("application/json");
        QTest::newRow("empty body") << none << QByteArray() << QByteArray("text/plain");
        QTest::newRow("utf-8, none") << none << QByteArray("Bl\xC3\xA5")
                                     << QByteArray("application/octet-stream; charset=utf-8");
        QTest::newRow("utf-8, declared") << QByteArray("application/json") << QByteArray("\"\xC3\xA5\"")
                                         << QByteArray("application/json; charset=utf-8");
        QTest::newRow("utf-8, charset already said")
            << QByteArray("text/html; charset=utf-8") << QByteArray("\xC3\xA5")
            << QByteArray("text/html; charset=utf-8");
        QTest::newRow("image bytes, not text")
            << QByteArray("image/png") << QByteArray("\x89PNG\r\n\x1a\n") << QByteArray("image/png");
    }

    void contentType()
    {
        QFETCH(QByteArray, declared);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, sent);
        const std::optional<std::string> given
            = declared == "<none>" ? std::nullopt : std::optional<std::string>(declared.toStdString());
        QCOMPARE(QByteArray::fromStdString(contentTypeFor(given, body.toStdString())), sent);
    }

    // The server writes answer heads by hand: they must be what Beast's serializer writes for
    // the same answer, which is what clients have always been sent.
    void responseHeadAsBeastWritesIt_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("headers"); // name, value, name, value, ...
        QTest::addColumn<unsigned>("version");
        QTest::addColumn<bool>("keepAlive");
        QTest::addColumn<int>("length");

        const QList<QByteArray> usual{"Content-Type", "application/json", "Date",
            "Sun, 06 Nov 1994 08:49:37 GMT", "X-Powered-By", "Blorptastic (Boost.Beast)",
            "Access-Control-Allow-Origin", "*"};
        QTest::newRow("keep-alive 1.1") << 200 << usual << 11u << true << 52;
        QTest::newRow("closing 1.1") << 200 << usual << 11u << false << 52;
        QTest::newRow("keep-alive 1.0") << 200 << usual << 10u << true << 52;
        QTest::newRow("closing 1.0") << 200 << usual << 10u << false << 0;
        QTest::newRow("not found") << 404 << QList<QByteArray>{"Content-Type", "text/plain"} << 11u << true
                                   << 9;
        QTest::newRow("error with its own Connection")
            << 400 << QList<QByteArray>{"Connection", "close", "Content-Type", "text/plain"} << 11u << false
            << 11;
        QTest::newRow("too large") << 413 << QList<QByteArray>{"Connection", "close"} << 11u << false << 17;
        QTest::newRow("unavailable") << 503 << usual << 11u << true << 19;
        QTest::newRow("no headers, empty") << 200 << QList<QByteArray>{} << 11u << true << 0;
    }

    void responseHeadAsBeastWritesIt()
    {
        namespace http = boost::beast::http;
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, headers);
        QFETCH(unsigned, version);
        QFETCH(bool, keepAlive);
        QFETCH(int, length);

        std::vector<std::pair<std::string, std::string>> fields;
        http::response<http::empty_body> beast;
        beast.version(version);
        beast.result(unsigned(status));
        for (qsizetype i = 0; i + 1 < headers.size(); i += 2) {
            fields.emplace_back(headers[i].toStdString(), headers[i + 1].toStdString());
            beast.set(fields.back().first, fields.back().second);
        }
        beast.keep_alive(keepAlive);
        beast.content_length(std::uint64_t(length));
        http::response_serializer<http::empty_body> serializer(beast);
        std::string expected;
        boost::beast::error_code ec;
        while (!serializer.is_header_done()) {
            serializer.next(ec, [&](boost::beast::error_code &, const auto &buffers) {
                expected += boost::beast::buffers_to_string(buffers);
                serializer.consume(boost::beast::buffer_bytes(buffers));
            });
        }
        QCOMPARE(
            QByteArray::fromStdString(responseHead(status, fields, version, keepAlive, std::size_t(length))),
            QByteArray::fromStdString(expected));
    }
};

BLORP_TEST_MAIN(TestHttpRequestHelpers)
#include "tst_http_request_helpers.moc"
