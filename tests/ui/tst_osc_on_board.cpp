// OSC as the board answers it: a real board state, the real audio engine on its null backend,
// and the board's own switch, with oscsend and a raw UDP socket on 127.0.0.1:8420. Every
// message ends in the board operation a key or a click calls; subscribers and /events hear
// of it alike, whatever started the clip.

#include "core/audio/audio_outputs.h"
#include "core/audio/audio_service.h"
#include "core/audio_fixtures.h"
#include "remote/event_stream.h"
#include "remote/http_client.h"
#include "remote/osc_client.h"
#include "remote/osc_describe.h"
#include "remote/osc_packet.h"
#include "remote/osc_server.h"
#include "test_audio_controls.h"
#include "test_env.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/desktop_soundboard_state.h"

#include <QSignalSpy>

#include <QCoro/QCoroTask>

#include <memory>

using namespace blorp;
using namespace TestOsc;
using namespace std::chrono_literals;

namespace {

constexpr quint16 boardPort = 8420;

// The next datagram that starts with `prefix`, skipping others (the length may come with the
// start of a clip or just after it).
QString nextStartingWith(Peer &peer, const QString &prefix)
{
    for (int i = 0; i < 20; ++i) {
        const QString next = describe(peer.receive(), 3);
        if (next.startsWith(prefix) || next == QStringLiteral("nothing"))
            return next;
    }
    return QStringLiteral("not found");
}

} // namespace

class TestOscOnBoard : public QObject
{
    Q_OBJECT

    SoundList _sounds;
    WaveformMap _waveforms;
    std::unique_ptr<DesktopSoundboardState> _state;
    std::unique_ptr<BoardRemoteControl> _remote;

    void toggle() { QCoro::waitFor(_remote->_toggleServer()); }

private slots:
    void initTestCase()
    {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/blorptastic-test-bus");
        try {
            QCoro::waitFor(AudioService::instance().init());
        } catch (const std::exception &e) {
            QSKIP(qPrintable(QStringLiteral("no audio engine: ") + QString::fromUtf8(e.what())));
        }
        // Two long clips, one on each of two pages.
        for (int i = 0; i < 20; ++i) {
            const QString path = QStringLiteral("assets/%1 Tone.wav").arg(i + 1, 2, 10, QChar('0'));
            _sounds.append({QStringLiteral("Tone %1").arg(i + 1), path});
            if (i == 0 || i == 16)
                QCoro::waitFor(AudioService::instance().loadFromBytes(path, AudioFixtures::toneWav(5000ms)));
        }
    }

    void init()
    {
        if (!TestHttp::portFree(boardPort))
            QSKIP("port 8420 is taken by another program on this machine");
        _state = std::make_unique<DesktopSoundboardState>(AudioService::instance(), _sounds, _waveforms);
        _remote = std::make_unique<BoardRemoteControl>(*_state, testAudioControls().outputs);
        toggle();
        QVERIFY(_remote->serverRunning());
        QVERIFY(_remote->oscServer()->isRunning());
    }

    void cleanup()
    {
        if (_remote && _remote->serverRunning())
            toggle();
        _remote.reset();
        if (_state)
            _state->stop();
        _state.reset();
    }

    void playGoesThroughTheBoard_data()
    {
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<int>("index"); // -1: nothing played
        QTest::addColumn<int>("page");

        QTest::newRow("by id, page 0") << QStringList{"/play", "s", "assets/16 Tone.wav"} << 15 << 0;
        QTest::newRow("by id, page 1") << QStringList{"/play", "s", "assets/17 Tone.wav"} << 16 << 1;
        QTest::newRow("unknown id plays the first, as over HTTP")
            << QStringList{"/play", "s", "assets/99 Nope.wav"} << 0 << 0;
        QTest::newRow("by position") << QStringList{"/play", "i", "19"} << 19 << 1;
        QTest::newRow("position past the end") << QStringList{"/play", "i", "20"} << -1 << 0;
        QTest::newRow("negative position") << QStringList{"/play", "i", "-1"} << -1 << 0;
    }

    void playGoesThroughTheBoard()
    {
        QFETCH(QStringList, sent);
        QFETCH(int, index);
        QFETCH(int, page);

        QVERIFY(oscsend(boardPort, sent));
        if (index < 0) {
            // Read in order: once a later message has acted, this one was dropped.
            QVERIFY(oscsend(boardPort, {"/page", "i", "2"}));
            QTRY_COMPARE(_state->currentPage(), 1);
            QVERIFY(!_state->currentPath());
            return;
        }
        QTRY_VERIFY(_state->currentPath());
        QCOMPARE(*_state->currentPath(), _sounds[index].path);
        QCOMPARE(_state->currentLabel(), _sounds[index].label);
        QCOMPARE(_state->playingPage(), std::optional<int>(page));
        QVERIFY(!_state->lastTrigger()); // as a click on the clip
    }

    void theOtherAddresses()
    {
        QVERIFY(oscsend(boardPort, {"/page", "i", "2"}));
        QTRY_COMPARE(_state->currentPage(), 1);
        QVERIFY(oscsend(boardPort, {"/page", "i", "8"})); // no such page: nothing
        QVERIFY(oscsend(boardPort, {"/page", "i", "0"}));
        QVERIFY(oscsend(boardPort, {"/random"}));
        QTRY_COMPARE(_state->lastTrigger(), std::optional(DesktopSoundboardState::Trigger::Random));
        QCOMPARE(_state->currentPage(), 1);

        QVERIFY(oscsend(boardPort, {"/play", "i", "16"}));
        QTRY_VERIFY(_state->isPlaying());
        QVERIFY(oscsend(boardPort, {"/replay"}));
        QTRY_COMPARE(_state->lastTrigger(), std::optional(DesktopSoundboardState::Trigger::Replay));
        QVERIFY(oscsend(boardPort, {"/stop"}));
        QTRY_VERIFY(!_state->isPlaying());

        const double before = testAudioControls().outputs.volume();
        const double wanted = before > 0.4 && before < 0.6 ? 0.25 : 0.5;
        QVERIFY(oscsend(boardPort, {"/volume", "f", QString::number(wanted)}));
        QTRY_COMPARE(testAudioControls().outputs.volume(), wanted);
        testAudioControls().outputs.setVolume(before);
    }

    // A subscriber hears of a clip started by a key as of one started over OSC, and /events
    // reports the OSC play as it does any other.
    void feedbackFollowsTheBoard()
    {
        Peer peer;
        peer.send(boardPort, message("/subscribe"));
        QCOMPARE(describe(peer.receive()), QStringLiteral("/stopped"));
        QCOMPARE(describe(peer.receive()), QStringLiteral("/page 1"));
        TestHttp::EventStream stream(boardPort);
        QCOMPARE(stream.head().status, 200);
        QVERIFY(stream.next());

        QVERIFY(_state->handleKey(Qt::Key_Space, {}, true, false)); // the first cell: Tone 1
        QCOMPARE(nextStartingWith(peer, "/playing assets/01 Tone.wav Tone 1 5"),
            "/playing assets/01 Tone.wav Tone 1 5");

        peer.send(boardPort, message("/play", "s", str("assets/17 Tone.wav")));
        QCOMPARE(nextStartingWith(peer, "/playing assets/17 Tone.wav Tone 17 5"),
            "/playing assets/17 Tone.wav Tone 17 5");
        const auto event
            = stream.nextWhere([](const QJsonObject &e) { return e["id"] == "assets/17 Tone.wav"; });
        QVERIFY(event);
        QCOMPARE((*event)["page"].toInt(), 1);

        QVERIFY(_state->handleKey(Qt::Key_2, {}, true, false));
        QCOMPARE(nextStartingWith(peer, "/page"), "/page 2");
        peer.send(boardPort, message("/stop"));
        QCOMPARE(nextStartingWith(peer, "/stopped"), "/stopped");
    }

    void switchedOffNothingIsRead()
    {
        toggle();
        QVERIFY(!_remote->oscServer()->isRunning());
        Peer peer;
        peer.send(boardPort, message("/play", "i", i32(0)));
        QTest::qWait(300);
        QVERIFY(!_state->currentPath());

        toggle(); // the same servers again
        QVERIFY(_remote->oscServer()->isRunning());
        peer.send(boardPort, message("/play", "i", i32(0)));
        QTRY_VERIFY(_state->currentPath());
    }

    // The datagram port held by another program: HTTP serves, OSC says why it does not.
    void oscPortTakenIsShown()
    {
        toggle();
        QSignalSpy notes(_remote.get(), &BoardRemoteControl::notificationRequested);
        {
            const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(boardPort);
            QCOMPARE(::bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            toggle();
            ::close(holder);
        }
        QVERIFY(_remote->serverRunning());
        QVERIFY(!_remote->oscServer()->isRunning());
        QCOMPARE(TestHttp::curl(boardPort, "GET", "/info").status, 200);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(
            notes.first().first().toString(), QStringLiteral("OSC could not start: port 8420 is in use"));

        toggle();
        toggle(); // the next press on tries again
        QVERIFY(_remote->oscServer()->isRunning());
    }
};

BLORP_GUI_TEST_MAIN(TestOscOnBoard)
#include "tst_osc_on_board.moc"
