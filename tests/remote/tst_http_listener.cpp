#include "remote/http_client.h"
#include "remote/http_listener.h"
#include "test_env.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

using namespace blorp;
using namespace std::chrono_literals;

namespace {

// A listener whose handler answers at once, except on /never, which it keeps unanswered (as
// a handler whose thread is stuck would).
struct KeptReply
{
    std::mutex mutex;
    HttpListener::Reply reply;
    std::atomic_bool held{false};

    void answer(std::string body)
    {
        std::lock_guard lock(mutex);
        HttpListener::Response response;
        response.body = std::move(body);
        reply(std::move(response));
    }
};

struct Listener
{
    std::shared_ptr<KeptReply> kept = std::make_shared<KeptReply>();
    std::unique_ptr<HttpListener> listener;
    quint16 port = 0;

    explicit Listener(std::chrono::milliseconds answerDeadline)
    {
        listener = std::make_unique<HttpListener>(
            [kept = kept](HttpListener::Request request, HttpListener::Reply reply) {
                if (request.path == "/never") {
                    std::lock_guard lock(kept->mutex);
                    kept->reply = std::move(reply);
                    kept->held = true;
                    return;
                }
                HttpListener::Response response;
                response.body = "ok";
                reply(std::move(response));
            },
            answerDeadline);
        for (int attempt = 0; attempt < 20 && !port; ++attempt) {
            const quint16 candidate = TestHttp::freePort();
            auto listening = listener->listen(candidate);
            listening.waitForFinished();
            if (listening.result())
                port = candidate;
        }
    }
};

} // namespace

class TestHttpListener : public QObject
{
    Q_OBJECT

private slots:
    // A request whose answer never comes gets 503 at its deadline and the connection closes;
    // the answer that comes later is dropped, and the listener goes on serving.
    void answerDeadline()
    {
        Listener server(300ms);
        QVERIFY(server.port);
        const QByteArray raw = TestHttp::rawExchange(server.port, "GET /never HTTP/1.1\r\nHost: x\r\n\r\n");
        const TestHttp::Answer got = TestHttp::parse(raw);
        QCOMPARE(got.status, 503);
        QCOMPARE(got.header("connection"), QByteArray("close"));

        QVERIFY(server.kept->held);
        server.kept->answer("late");
        const TestHttp::Answer next = TestHttp::parse(
            TestHttp::rawExchange(server.port, "GET /now HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        QCOMPARE(next.status, 200);
        QCOMPARE(next.body, QByteArray("ok"));
    }

    // An answer in time is written as it is, and the connection stays open for the next.
    void answerInTime()
    {
        Listener server(30s);
        QVERIFY(server.port);
        const int fd = TestHttp::connectTo(server.port);
        QVERIFY(fd >= 0);
        QByteArray bytes;
        QVERIFY(TestHttp::sendAll(fd, "GET /never HTTP/1.1\r\nHost: x\r\n\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(server.kept->held.load(), 10000);
        server.kept->answer("later");
        QVERIFY(TestHttp::readUntil(fd, bytes, TestHttp::hasWholeAnswer));
        QCOMPARE(TestHttp::parse(bytes).body, QByteArray("later"));
        bytes.clear();
        QVERIFY(TestHttp::sendAll(fd, "GET /now HTTP/1.1\r\nHost: x\r\n\r\n"));
        QVERIFY(TestHttp::readUntil(fd, bytes, TestHttp::hasWholeAnswer));
        QCOMPARE(TestHttp::parse(bytes).body, QByteArray("ok"));
        ::close(fd);
    }
};

BLORP_TEST_MAIN(TestHttpListener)
#include "tst_http_listener.moc"
