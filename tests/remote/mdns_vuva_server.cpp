// DNS-SD for real: runs inside with-mdns (a private network namespace with its own D-Bus
// and avahi-daemon) and looks at the advertisement with avahi-browse.

#include "remote/http_client.h"
#include "remote/osc_server.h"
#include "remote/vuva_server.h"
#include "test_env.h"

#include <QCoro/QCoroTask>

#include <QProcess>
#include <QSignalSpy>

using namespace blorp;

namespace {

// avahi-browse -rpt lines for resolved services of a type ("=;lo;IPv4;NAME;TYPE;...").
QList<QByteArrayList> browse(const QByteArray &type)
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral("avahi-browse"), {"-rpt", QString::fromLatin1(type)});
    if (!finished.wait(15000))
        process.kill();
    QList<QByteArrayList> resolved;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("=;"))
            resolved.append(line.split(';'));
    }
    return resolved;
}

// The resolved entry for this instance name and port, polled until it shows (or 10 s).
QByteArrayList findService(
    const QByteArray &escapedName, quint16 port, bool wanted = true, const QByteArray &type = "_quonk._tcp")
{
    QByteArrayList found;
    // Nothing found in time is the answer too: the caller checks it.
    (void)QTest::qWaitFor(
        [&] {
            found.clear();
            for (const QByteArrayList &fields : browse(type)) {
                if (fields.value(3) == escapedName && fields.value(4) == type
                    && fields.value(8) == QByteArray::number(port))
                    found = fields;
            }
            return found.isEmpty() != wanted;
        },
        10000);
    return found;
}

} // namespace

class TestVuvaServerDnsSd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("WITH_MDNS_DIR"))
            QSKIP("needs the private avahi-daemon of with-mdns");
    }

    void advertisedWhileRunning()
    {
        const quint16 port = TestHttp::freePort();
        VuvaServer server(port, QStringLiteral("Blorptastic"));
        QVERIFY(QCoro::waitFor(server.start()));
        QVERIFY(server.isAdvertised());

        const QByteArrayList fields = findService("Blorptastic", port);
        QVERIFY2(!fields.isEmpty(), "avahi-browse did not see the service");
        const QByteArray txt = fields.value(9);
        QVERIFY2(txt.contains("\"version=1.0\"") && txt.contains("\"name=Blorptastic\""), txt);
        QCOMPARE(TestHttp::curl(port, "GET", "/info").status, 200);

        QCoro::waitFor(server.stop());
        QVERIFY2(findService("Blorptastic", port, false).isEmpty(), "still advertised after stop");

        // Advertised again by the next start of the same object.
        QVERIFY(QCoro::waitFor(server.start()));
        QVERIFY(!findService("Blorptastic", port).isEmpty());
        QCoro::waitFor(server.stop());
    }

    // OSC on the same port number, advertised beside HTTP under the same name, and withdrawn
    // with its own stop.
    void oscAdvertisedBesideHttp()
    {
        const quint16 port = TestHttp::freePort();
        VuvaServer http(port, QStringLiteral("Blorptastic"));
        OscServer osc(port, QStringLiteral("Blorptastic"), {});
        QVERIFY(QCoro::waitFor(http.start()));
        QVERIFY(QCoro::waitFor(osc.start()));
        QVERIFY(osc.isAdvertised());
        QVERIFY2(!findService("Blorptastic", port, true, "_osc._udp").isEmpty(), "no _osc._udp service");
        QVERIFY(!findService("Blorptastic", port).isEmpty());

        QCoro::waitFor(osc.stop());
        QVERIFY2(
            findService("Blorptastic", port, false, "_osc._udp").isEmpty(), "still advertised after stop");
        QVERIFY(!findService("Blorptastic", port).isEmpty());
        QCoro::waitFor(http.stop());
    }

    void takenNameGetsAlternative()
    {
        // Another program already publishes the name.
        QProcess other;
        other.start(QStringLiteral("avahi-publish"), {"-s", "Blorptastic", "_quonk._tcp", "9"});
        QVERIFY(other.waitForStarted());
        QVERIFY(!findService("Blorptastic", 9).isEmpty());

        const quint16 port = TestHttp::freePort();
        VuvaServer server(port, QStringLiteral("Blorptastic"));
        QVERIFY(QCoro::waitFor(server.start()));
        QVERIFY(server.isAdvertised());
        const QByteArrayList fields = findService("Blorptastic\\032\\0352", port);
        QVERIFY2(!fields.isEmpty(), "the alternative name was not published");
        QVERIFY2(fields.value(9).contains("\"name=Blorptastic\""), fields.value(9));

        QCoro::waitFor(server.stop());
        other.kill();
        other.waitForFinished();
    }
};

BLORP_TEST_MAIN(TestVuvaServerDnsSd)
#include "mdns_vuva_server.moc"
