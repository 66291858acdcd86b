// The built executable started with --remote-control: once the catalogue has loaded, its
// board's server answers on 127.0.0.1:8420 without a press on the switch.

#include "remote/http_client.h"
#include "remote/osc_client.h"
#include "test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

constexpr quint16 boardPort = 8420;

} // namespace

class TestRemoteControlOption : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    QProcess _app;

    void start(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.path() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.path() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("BLORP_AUDIO_OUTPUT"), QStringLiteral("silent"));
        // No system bus: the advertisement stays off the network.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
            QStringLiteral("unix:path=/nonexistent/blorptastic-test-bus"));
        _app.setProcessEnvironment(env);
        _app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _app.start(QStringLiteral(BLORPTASTIC_EXECUTABLE), arguments);
    }

    // Polls GET /info until it answers or the app has had `limit` to load its catalogue.
    TestHttp::Answer infoWithin(std::chrono::milliseconds limit)
    {
        TestHttp::Answer answer;
        // Either it answered, or the time ran out or the app ended: the caller checks the answer.
        (void)QTest::qWaitFor(
            [&] {
                if (_app.state() != QProcess::Running)
                    return true;
                answer = TestHttp::curl(boardPort, "GET", "/info");
                return answer.status != 0;
            },
            int(limit.count()));
        return answer;
    }

private slots:
    void init()
    {
        if (!TestHttp::portFree(boardPort))
            QSKIP("port 8420 is taken by another program on this machine");
    }

    void cleanup()
    {
        if (_app.state() != QProcess::NotRunning) {
            _app.terminate();
            if (!_app.waitForFinished(10000))
                _app.kill();
            _app.waitForFinished(5000);
        }
    }

    void serverAnswersAfterStart()
    {
        start({QStringLiteral("--remote-control")});
        QVERIFY(_app.waitForStarted(10000));
        const TestHttp::Answer info = infoWithin(90s);
        QCOMPARE(info.status, 200);
        const QJsonObject body = QJsonDocument::fromJson(info.body).object();
        QCOMPARE(body.value("name").toString(), QStringLiteral("Blorptastic"));
        QCOMPARE(body.value("port").toInt(), 8420);

        const TestHttp::Answer sounds = TestHttp::curl(boardPort, "GET", "/sounds");
        QCOMPARE(QJsonDocument::fromJson(sounds.body).object().value("sounds").toArray().size(), 112);
    }

    // OSC in the program itself: a subscriber is told of the clip that an OSC message plays.
    void oscPlaysAndIsReported()
    {
        start({QStringLiteral("--remote-control")});
        QVERIFY(_app.waitForStarted(10000));
        QCOMPARE(infoWithin(90s).status, 200);
        const QJsonArray sounds = QJsonDocument::fromJson(TestHttp::curl(boardPort, "GET", "/sounds").body)
                                      .object()
                                      .value("sounds")
                                      .toArray();
        QVERIFY(sounds.size() > 20);
        const QString id = sounds[20].toObject().value("id").toString();

        TestOsc::Peer peer;
        QVERIFY(peer.send(boardPort, TestOsc::message("/subscribe")));
        QVERIFY(peer.receive()); // /stopped
        QVERIFY(peer.receive()); // /page 1
        QVERIFY(TestOsc::oscsend(boardPort, {"/play", "i", "20"}));
        // The message's first bytes: its address, its tags, then the clip's id.
        QByteArray playing;
        for (int i = 0; i < 10 && !playing.startsWith("/playing"); ++i)
            playing = peer.receive().value_or("nothing");
        const QByteArray expected
            = TestOsc::str("/playing") + TestOsc::str(",ssf") + TestOsc::str(id.toUtf8());
        QVERIFY2(playing.startsWith(expected), playing.constData());
    }
};

BLORP_TEST_MAIN(TestRemoteControlOption)
#include "tst_remote_control_option.moc"
