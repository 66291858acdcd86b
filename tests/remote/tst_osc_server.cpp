// The OSC server on real sockets, on a free port of 127.0.0.1: liblo's oscsend and oscdump
// as the independent client, a raw UDP socket for bundles, malformed packets and the
// feedback a subscriber gets back.

#include "osc_client.h"
#include "remote/osc_describe.h"
#include "remote/osc_packet.h"
#include "remote/osc_server.h"
#include "test_env.h"

#include <QStringList>
#include <QThread>

#include <QCoro/QCoroTask>

#include <memory>

using namespace blorp;
using namespace TestOsc;
using namespace std::chrono_literals;

namespace { } // namespace

class TestOscServer : public QObject
{
    Q_OBJECT

    quint16 _port = 0;
    QStringList _acted;
    std::unique_ptr<OscServer> _server;

    OscServer::Actions recordingActions()
    {
        OscServer::Actions actions;
        actions.playId = [this](const QString &id) { _acted.append("playId " + id); };
        actions.playIndex
            = [this](qint64 index) { _acted.append(QStringLiteral("playIndex %1").arg(index)); };
        actions.stop = [this] { _acted.append("stop"); };
        actions.random = [this] { _acted.append("random"); };
        actions.replay = [this] { _acted.append("replay"); };
        actions.showPage = [this](int page) { _acted.append(QStringLiteral("page %1").arg(page)); };
        actions.setVolume = [this](double volume) { _acted.append(QStringLiteral("volume %1").arg(volume)); };
        return actions;
    }

    // Sends a marker after whatever the test sent and waits for it: everything sent before
    // has been read by then (one socket, one reader, in order).
    QStringList actedBeforeMarker(Peer &peer)
    {
        peer.send(_port, message("/play", "i", i32(4242)));
        if (!QTest::qWaitFor([&] { return _acted.contains("playIndex 4242"); }, 5000))
            return {"marker not seen"};
        QStringList acted = _acted;
        acted.removeAll("playIndex 4242");
        _acted.clear();
        return acted;
    }

private slots:
    void initTestCase()
    {
        // No system bus: the advertisement fails at once and stays off the network.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/blorptastic-test-bus");
    }

    void init()
    {
        _acted.clear();
        _port = freePort();
        _server = std::make_unique<OscServer>(_port, QStringLiteral("Blorptastic"), recordingActions());
        QVERIFY(QCoro::waitFor(_server->start()));
        QVERIFY(_server->isRunning());
    }

    void cleanup()
    {
        if (_server)
            QCoro::waitFor(_server->stop());
        _server.reset();
    }

    // oscsend's arguments, and the action they cause (none: dropped).
    void everyAddress_data()
    {
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("acted");

        QTest::newRow("play by id") << QStringList{"/play", "s", "assets/03 Squirk.wav"}
                                    << QStringList{"playId assets/03 Squirk.wav"};
        QTest::newRow("play by position") << QStringList{"/play", "i", "17"} << QStringList{"playIndex 17"};
        QTest::newRow("play by 64-bit position")
            << QStringList{"/play", "h", "3"} << QStringList{"playIndex 3"};
        QTest::newRow("stop") << QStringList{"/stop"} << QStringList{"stop"};
        QTest::newRow("random") << QStringList{"/random"} << QStringList{"random"};
        QTest::newRow("replay") << QStringList{"/replay"} << QStringList{"replay"};
        QTest::newRow("a button's press") << QStringList{"/stop", "f", "1.0"} << QStringList{"stop"};
        QTest::newRow("a button's release") << QStringList{"/random", "f", "0"} << QStringList{};
        QTest::newRow("page") << QStringList{"/page", "i", "3"} << QStringList{"page 3"};
        QTest::newRow("page as a whole float") << QStringList{"/page", "f", "2.0"} << QStringList{"page 2"};
        QTest::newRow("page as a fraction") << QStringList{"/page", "f", "2.5"} << QStringList{};
        QTest::newRow("volume") << QStringList{"/volume", "f", "0.25"} << QStringList{"volume 0.25"};
        QTest::newRow("volume, both ends") << QStringList{"/volume", "d", "1"} << QStringList{"volume 1"};
        QTest::newRow("volume above 1") << QStringList{"/volume", "f", "1.5"} << QStringList{};
        QTest::newRow("volume below 0") << QStringList{"/volume", "f", "-0.1"} << QStringList{};
        QTest::newRow("volume as text") << QStringList{"/volume", "s", "0.5"} << QStringList{};
        QTest::newRow("play without argument") << QStringList{"/play"} << QStringList{};
        QTest::newRow("play with two") << QStringList{"/play", "ii", "1", "2"} << QStringList{};
        QTest::newRow("play by float") << QStringList{"/play", "f", "1"} << QStringList{};
        QTest::newRow("unknown address") << QStringList{"/explode"} << QStringList{};
        QTest::newRow("address of another case") << QStringList{"/STOP"} << QStringList{};
        QTest::newRow("address with a prefix") << QStringList{"/blorptastic/stop"} << QStringList{};
    }

    void everyAddress()
    {
        QFETCH(QStringList, sent);
        QFETCH(QStringList, acted);
        QVERIFY(oscsend(_port, sent));
        Peer peer;
        QCOMPARE(actedBeforeMarker(peer), acted);
        QVERIFY(!peer.receive(50ms)); // nothing is ever answered to a sender that did not subscribe
    }

    void bundleActsInOrder()
    {
        Peer peer;
        peer.send(_port,
            bundle({message("/page", "i", i32(2)), bundle({message("/play", "s", str("x"))}),
                message("/stop")}));
        QCOMPARE(actedBeforeMarker(peer), (QStringList{"page 2", "playId x", "stop"}));
    }

    // Each would stop playback if it were read; none is, and none is answered.
    void malformedPacketsAreDropped_data()
    {
        QTest::addColumn<QByteArray>("packet");

        const QByteArray stop = message("/stop");
        QTest::newRow("cut short") << stop.left(8);
        QTest::newRow("no type tags") << str("/stop");
        QTest::newRow("bad element beside a good one") << bundle({stop, message("/play", "ii", i32(1))});
        QTest::newRow("element size past the end") << str("#bundle") + i32(0) + i32(1) + i32(1000) + stop;
        QTest::newRow("blob of 4 GiB beside a stop") << bundle({stop, message("/x", "b", i32(0xFFFFFFFF))});
        QTest::newRow("unknown type tag") << message("/stop", "X");
        QTest::newRow("one byte") << QByteArray("/");
    }

    void malformedPacketsAreDropped()
    {
        QFETCH(QByteArray, packet);
        Peer peer;
        QVERIFY(peer.send(_port, packet));
        QCOMPARE(actedBeforeMarker(peer), QStringList{});
        QVERIFY(!peer.receive(50ms));
    }

    // What waits for the owner's thread is bounded: while the owner is busy (this test does
    // not run the event loop), big packets past maxPendingBytes are dropped, and once it
    // has caught up they are taken again.
    void pendingPacketsAreBounded()
    {
        Peer peer;
        // An unknown message with a big blob, then a stop: about 60 KB that are for the board.
        const QByteArray big
            = bundle({message("/x", "b", i32(60000) + QByteArray(60000, 'a')), message("/stop")});
        for (int i = 0; i < 12; ++i) {
            QVERIFY(peer.send(_port, big));
            QThread::msleep(5); // for the reader; the event loop stays still
        }
        const qsizetype stops = actedBeforeMarker(peer).count("stop");
        QVERIFY2(stops >= 1 && stops <= qsizetype(OscServer::maxPendingBytes / 60000),
            qPrintable(QString::number(stops)));
        QVERIFY(peer.send(_port, big));
        QCOMPARE(actedBeforeMarker(peer), QStringList{"stop"});
    }

    void subscriberIsToldWhatPlays()
    {
        Peer peer;
        peer.send(_port, message("/subscribe"));
        QCOMPARE(describe(peer.receive()), QStringLiteral("/stopped"));
        QCOMPARE(describe(peer.receive()), QStringLiteral("/page 1"));
        QTRY_COMPARE(_server->subscriberCount(), 1);

        OscBoardState state;
        state.playing = true;
        state.id = "assets/03 Squirk.wav";
        state.label = "Squirk";
        state.durationSeconds = 1.5F;
        state.positionSeconds = 0.2F;
        _server->publish(state);
        QCOMPARE(describe(peer.receive()), QStringLiteral("/playing assets/03 Squirk.wav Squirk 1.5"));
        state.positionSeconds = 0.3F; // not asked for
        _server->publish(state);
        state.page = 4;
        _server->publish(state); // the same pass of the event loop: one change
        QCOMPARE(describe(peer.receive()), QStringLiteral("/page 4"));
        state.playing = false;
        _server->publish(state);
        QCOMPARE(describe(peer.receive()), QStringLiteral("/stopped"));

        peer.send(_port, message("/unsubscribe"));
        QTRY_COMPARE(_server->subscriberCount(), 0);
        state.page = 5;
        _server->publish(state);
        QVERIFY(!peer.receive(200ms));
    }

    void positionSubscriber()
    {
        Peer peer;
        peer.send(_port, message("/subscribe", "s", str("position")));
        QVERIFY(peer.receive());
        QVERIFY(peer.receive());
        OscBoardState state;
        state.playing = true;
        state.id = "a";
        state.durationSeconds = 3;
        _server->publish(state);
        QVERIFY(describe(peer.receive()).startsWith("/playing a"));
        state.positionSeconds = 0.5F;
        _server->publish(state);
        QCOMPARE(describe(peer.receive()), QStringLiteral("/position 0.5"));
    }

    // The writer's bytes read by liblo: a subscription from a port, then oscdump on it.
    void oscdumpReadsTheFeedback()
    {
        Peer peer;
        const quint16 port = peer.port();
        peer.send(_port, message("/subscribe"));
        QVERIFY(peer.receive()); // /stopped
        QVERIFY(peer.receive()); // /page
        peer.close();
        QProcess dump;
        dump.start(QStringLiteral("oscdump"), {QStringLiteral("-L"), QString::number(port)});
        QVERIFY(dump.waitForStarted(5000));
        // oscdump binds soon after it starts; changes are published until one shows.
        OscBoardState state;
        state.id = "assets/45 Static burst.wav";
        state.label = "Static burst";
        state.durationSeconds = 2.25F;
        QByteArray output;
        for (int attempt = 0; attempt < 100 && !output.contains("/playing"); ++attempt) {
            state.playing = !state.playing;
            _server->publish(state);
            QTest::qWait(50);
            output += dump.readAllStandardOutput();
        }
        dump.kill();
        dump.waitForFinished(5000);
        QVERIFY2(output.contains(R"(/playing ssf "assets/45 Static burst.wav" "Static burst" 2.25)"),
            output.constData());
    }

    void portTakenFailsAndFreedWorks()
    {
        QCoro::waitFor(_server->stop());
        QVERIFY(!_server->isRunning());
        {
            Peer holder; // takes some port; the server is pointed at it
            OscServer other(holder.port(), QStringLiteral("Blorptastic"), recordingActions());
            QVERIFY(!QCoro::waitFor(other.start()));
            QVERIFY(!other.isRunning());
            QCOMPARE(other.startError(), QStringLiteral("port %1 is in use").arg(holder.port()));
        }
        // Stopped, nothing is read; started again, it is.
        Peer peer;
        peer.send(_port, message("/stop"));
        QTest::qWait(100);
        QVERIFY(_acted.isEmpty());
        QVERIFY(QCoro::waitFor(_server->start()));
        QCOMPARE(actedBeforeMarker(peer), QStringList{});
        QVERIFY(oscsend(_port, {"/stop"}));
        QCOMPARE(actedBeforeMarker(peer), QStringList{"stop"});
    }
};

BLORP_TEST_MAIN(TestOscServer)
#include "tst_osc_server.moc"
