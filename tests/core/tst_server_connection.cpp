#include "core/audio/pipewire/pipewire_connection.h"
#include "core/audio/pipewire/pipewire_output.h"
#include "core/audio/pulse/pulse_connection.h"
#include "core/audio/pulse/pulse_output.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

using namespace blorp;
using namespace std::chrono_literals;

namespace {

// A sound server that hangs: a socket that takes connections into its backlog and never
// answers a word.
class HungServer
{
public:
    HungServer()
    {
        _path = _folder.filePath(QStringLiteral("hung")).toUtf8();
        _fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, _path.constData(), sizeof address.sun_path - 1);
        _listening = _fd >= 0 && ::bind(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(_fd, 8) == 0;
    }
    ~HungServer()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    HungServer(const HungServer &) = delete;
    HungServer &operator=(const HungServer &) = delete;

    bool listening() const { return _listening; }
    QByteArray path() const { return _path; }

private:
    QTemporaryDir _folder;
    QByteArray _path;
    int _fd = -1;
    bool _listening = false;
};

} // namespace

// Every wait on a sound server ends: a server that answers nothing costs the caller the wait's
// patience and then a time-out it can act on, never a hang. The servers are pointed at a socket
// of the test's own, so no real server is touched.
class TestServerConnection : public QObject
{
    Q_OBJECT

    HungServer hung;
    QTemporaryDir empty;

    // Points both servers' clients at `path`.
    static void pointAt(const QByteArray &path)
    {
        qputenv("PIPEWIRE_REMOTE", path);
        qputenv("PULSE_SERVER", "unix:" + path);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(hung.listening());
        QVERIFY(empty.isValid());
    }

    void cleanup()
    {
        qunsetenv("PIPEWIRE_REMOTE");
        qunsetenv("PULSE_SERVER");
    }

    // The connection's own waits: on a hung server the first answer never comes and the wait
    // gives up after its patience; where nothing listens, it is told at once.
    void waitsEndOnAHungServer_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("hangs"); // else nothing listens at the socket
        QTest::newRow("PipeWire, hung") << "pipewire" << true;
        QTest::newRow("PipeWire, none") << "pipewire" << false;
        QTest::newRow("PulseAudio, hung") << "pulse" << true;
        QTest::newRow("PulseAudio, none") << "pulse" << false;
    }

    void waitsEndOnAHungServer()
    {
        QFETCH(QString, server);
        QFETCH(bool, hangs);
        pointAt(hangs ? hung.path() : empty.filePath(QStringLiteral("nobody")).toUtf8());
        constexpr auto patience = 300ms;
        QElapsedTimer clock;
        clock.start();
        if (server == QLatin1String("pipewire")) {
            PipeWireConnection connection("test");
            QVERIFY(connection.valid());
            PipeWireConnection::Lock lock(connection);
            if (!connection.connect()) {
                QVERIFY(!hangs); // the socket takes the connection; only its answer never comes
                return;
            }
            QCOMPARE(connection.sync(patience), hangs ? ServerWait::TimedOut : ServerWait::Done);
            QVERIFY(hangs || connection.lost());
        } else {
            PulseConnection connection("test");
            PulseConnection::Lock lock(connection);
            if (!connection.open({})) {
                QVERIFY(!hangs);
                return;
            }
            QCOMPARE(connection.waitReady(patience), hangs ? ServerWait::TimedOut : ServerWait::Done);
            QVERIFY(!connection.isReady());
        }
        if (hangs)
            QVERIFY2(clock.elapsed() >= 300, "the wait gave up before its patience");
        QVERIFY2(clock.elapsed() < 10'000, "the wait outlasted its patience by far");
    }

    // What the program does at its start: it asks for an output (and whether a call microphone
    // may be made there), and a hung server gives none, so the engine plays silently instead of
    // the program hanging.
    void aHungServerGivesNoOutput_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("PipeWire") << "pipewire";
        QTest::newRow("PulseAudio") << "pulse";
    }

    void aHungServerGivesNoOutput()
    {
        QFETCH(QString, server);
        pointAt(hung.path());
        if (server == QLatin1String("pipewire")) {
            QVERIFY(!PipeWireOutput::connect());
            QVERIFY(!PipeWireConnection::serverAnswers());
        } else {
            QVERIFY(!PulseOutput::connect());
        }
    }
};

BLORP_TEST_MAIN(TestServerConnection)
#include "tst_server_connection.moc"
