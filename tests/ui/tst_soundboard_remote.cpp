// The board's remote-control wiring against a real board state and real sockets: the
// server runs on the board's own port 8420 and is driven with curl.

#include "board_state_access.h"
#include "core/audio/audio_service.h"
#include "remote/http_client.h"
#include "remote/vuva_server.h"
#include "test_audio_controls.h"
#include "test_env.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/footer.h"
#include "ui/widgets/face_button.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <QCoro/QCoroTask>

#include <memory>

using namespace blorp;

using namespace std::chrono_literals;

namespace {

constexpr quint16 boardPort = 8420;

SoundList twentyClips()
{
    SoundList sounds;
    for (int i = 0; i < 20; ++i)
        sounds.append({QStringLiteral("Clip %1").arg(i),
            QStringLiteral("assets/%1 Clip.wav").arg(i, 2, 10, QChar('0'))});
    return sounds;
}

} // namespace

class TestSoundboardRemote : public QObject
{
    Q_OBJECT

    SoundList _sounds = twentyClips();
    WaveformMap _waveforms;
    std::unique_ptr<DesktopSoundboardState> _state;
    std::unique_ptr<BoardRemoteControl> _remote;

    // Switches the board's server on, as one press on the footer's switch does.
    bool switchOn(BoardRemoteControl &remote)
    {
        QCoro::waitFor(remote._toggleServer());
        return remote.serverRunning();
    }

private slots:
    void initTestCase()
    {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/blorptastic-test-bus");
        try {
            QCoro::waitFor(AudioService::instance().init());
        } catch (...) {
            // Playback failures stay inside the board; the wiring is what is tested here.
        }
    }

    void init()
    {
        if (!TestHttp::portFree(boardPort))
            QSKIP("port 8420 is taken by another program on this machine");
        _state = std::make_unique<DesktopSoundboardState>(AudioService::instance(), _sounds, _waveforms);
        _remote = std::make_unique<BoardRemoteControl>(*_state, testAudioControls().outputs);
        QVERIFY(switchOn(*_remote));
    }

    void cleanup()
    {
        if (_remote && _remote->serverRunning())
            QCoro::waitFor(_remote->_toggleServer());
        _remote.reset();
        _state.reset();
    }

    void soundsInCatalogueOrder()
    {
        const TestHttp::Answer answer = TestHttp::curl(boardPort, "GET", "/sounds");
        QCOMPARE(answer.status, 200);
        const QJsonArray list = QJsonDocument::fromJson(answer.body).object().value("sounds").toArray();
        QCOMPARE(list.size(), 20);
        for (int i = 0; i < 20; ++i) {
            const QJsonObject entry = list[i].toObject();
            QCOMPARE(entry.keys().size(), 3);
            QCOMPARE(entry.value("id").toString(), _sounds[i].path);
            QCOMPARE(entry.value("path").toString(), _sounds[i].path);
            QCOMPARE(entry.value("label").toString(), _sounds[i].label);
        }
        // Keys in the order id, label, path.
        QVERIFY2(answer.body.startsWith(R"({"sounds":[{"id":"assets/00 Clip.wav","label":"Clip 0","path":)"),
            answer.body.left(120));
    }

    // The server lists the catalogue it last built until the board's catalogue changes: the
    // root page extending it (and rebuilding the board) shows in the next answer.
    void soundsFollowTheCatalogue()
    {
        QCOMPARE(TestHttp::curl(boardPort, "GET", "/sounds").status, 200);
        const SoundList before = _sounds;
        _sounds.append(SoundButton{QStringLiteral("Imported"), QStringLiteral("media/Imported.wav")});
        _state->rebuild();
        const TestHttp::Answer answer = TestHttp::curl(boardPort, "GET", "/sounds");
        const QJsonArray list = QJsonDocument::fromJson(answer.body).object().value("sounds").toArray();
        _sounds = before;
        QCOMPARE(list.size(), 21);
        QCOMPARE(list.last().toObject().value("id").toString(), QStringLiteral("media/Imported.wav"));
    }

    void playById_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("page");

        QTest::newRow("first clip") << QByteArray("/play/assets/00%20Clip.wav") << 0 << 0;
        QTest::newRow("last of page 0") << QByteArray("/play/assets/15%20Clip.wav") << 15 << 0;
        QTest::newRow("first of page 1") << QByteArray("/play/assets/16%20Clip.wav") << 16 << 1;
        QTest::newRow("escaped slash") << QByteArray("/play/assets%2F19%20Clip.wav") << 19 << 1;
        QTest::newRow("unknown id plays the first clip")
            << QByteArray("/play/assets/99%20Nope.wav") << 0 << 0;
        QTest::newRow("case differs") << QByteArray("/play/ASSETS/16%20Clip.wav") << 0 << 0;
        QTest::newRow("empty id") << QByteArray("/play/") << 0 << 0;
    }

    void playById()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, index);
        QFETCH(int, page);

        BoardStateAccess{*_state}.lastTrigger() = DesktopSoundboardState::Trigger::Random;
        BoardStateAccess{*_state}.playingPage() = 5;
        const TestHttp::Answer answer
            = TestHttp::curl(boardPort, "POST", target, R"({"clientName":"Phone"})");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray(R"({"success":true,"message":"Vuva played!"})"));
        QCOMPARE(_state->currentPath(), std::optional<QString>(_sounds[index].path));
        QCOMPARE(_state->currentLabel(), _sounds[index].label);
        QCOMPARE(_state->playingPage(), std::optional<int>(page));
        QVERIFY(!_state->lastTrigger()); // as a click on the clip
        QCOMPARE(_remote->vuvaServer()->lastTriggeredBy(), std::optional<QString>("Phone"));
    }

    void randomPlaysFromTheCatalogue()
    {
        const TestHttp::Answer answer = TestHttp::curl(boardPort, "POST", "/play/random");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, QByteArray(R"({"success":true,"message":"Random fart played!"})"));
        QVERIFY(_state->currentPath());
        QVERIFY(_sounds.contains(SoundButton{_state->currentLabel(), *_state->currentPath()}));
    }

    void emptyCatalogue()
    {
        // A second board on an empty catalogue (the first one gives the port back).
        QCoro::waitFor(_remote->_toggleServer());
        const SoundList none;
        DesktopSoundboardState empty(AudioService::instance(), none, _waveforms);
        BoardRemoteControl emptyRemote(empty, testAudioControls().outputs);
        QVERIFY(switchOn(emptyRemote));

        const TestHttp::Answer random = TestHttp::curl(boardPort, "POST", "/play/random");
        QCOMPARE(random.status, 200);
        QCOMPARE(random.body, QByteArray(R"({"success":true,"message":"Random fart played!"})"));
        QVERIFY(!empty.currentPath());

        const TestHttp::Answer byId = TestHttp::curl(boardPort, "POST", "/play/assets/00%20Clip.wav");
        QCOMPARE(byId.status, 500);
        QVERIFY(byId.body.startsWith(R"({"error":)"));
        QCOMPARE(byId.header("access-control-allow-origin"), QByteArray("*"));
        QVERIFY(!empty.currentPath());

        const TestHttp::Answer sounds = TestHttp::curl(boardPort, "GET", "/sounds");
        QCOMPARE(sounds.body, QByteArray(R"({"sounds":[]})"));

        QCoro::waitFor(emptyRemote._toggleServer());
        QVERIFY(!emptyRemote.serverRunning());
    }

    void toggleTwiceUsesTheSameServer()
    {
        const VuvaServer *server = _remote->vuvaServer();
        QVERIFY(server && server->isRunning());
        QCOMPARE(TestHttp::curl(boardPort, "GET", "/info").status, 200);

        QSignalSpy changed(_remote.get(), &BoardRemoteControl::changed);
        QCoro::waitFor(_remote->_toggleServer());
        QVERIFY(!_remote->serverRunning());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(_remote->vuvaServer(), server);
        QCOMPARE(TestHttp::curl(boardPort, "GET", "/info").status, 0);

        QVERIFY(switchOn(*_remote));
        QCOMPARE(_remote->vuvaServer(), server);
        QCOMPARE(TestHttp::curl(boardPort, "GET", "/info").status, 200);
    }

    void pressWhileStartingIsIgnored()
    {
        QCoro::waitFor(_remote->_toggleServer()); // off
        auto first = _remote->_toggleServer(); // starting...
        auto second = _remote->_toggleServer(); // ...pressed again meanwhile
        QCoro::waitFor(second);
        QCoro::waitFor(first);
        QVERIFY(_remote->serverRunning());
        QVERIFY(_remote->vuvaServer()->isRunning());
    }

    void startFailsWhenPortTaken()
    {
        QCoro::waitFor(_remote->_toggleServer()); // off
        const int holder = TestHttp::listenOn(boardPort);
        QVERIFY(holder >= 0);
        QSignalSpy changed(_remote.get(), &BoardRemoteControl::changed);
        QCoro::waitFor(_remote->_toggleServer());
        QVERIFY(!_remote->serverRunning());
        QCOMPARE(changed.count(), 0);
        ::close(holder);
        QVERIFY(switchOn(*_remote)); // the next press tries again
    }

    // The footer's switch, clicked: the server starts and answers on 127.0.0.1:8420, and a
    // second click stops it.
    void clickingTheSwitchStartsAndStopsTheServer()
    {
        QCoro::waitFor(_remote->_toggleServer()); // off, as on a board just shown
        QCOMPARE(TestHttp::curl(boardPort, "GET", "/info").status, 0);
        Footer footer(_state.get(), _remote.get(), testAudioControls());
        footer.resize(900, footer.sizeHint().height());
        footer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&footer));
        FaceButton *serverSwitch = footer.serverSwitch();

        QTest::mouseClick(serverSwitch, Qt::LeftButton, {}, serverSwitch->rect().center());
        QTRY_VERIFY(_remote->serverRunning());
        QCOMPARE(footer.serverSwitchText(), QStringLiteral("Server ON"));
        const TestHttp::Answer info = TestHttp::curl(boardPort, "GET", "/info");
        QCOMPARE(info.status, 200);
        QCOMPARE(QJsonDocument::fromJson(info.body).object().value("name").toString(),
            QStringLiteral("Blorptastic"));

        QTest::mouseClick(serverSwitch, Qt::LeftButton, {}, serverSwitch->rect().center());
        QTRY_VERIFY(!_remote->serverRunning());
        QCOMPARE(footer.serverSwitchText(), QStringLiteral("Server OFF"));
        QCOMPARE(TestHttp::curl(boardPort, "GET", "/info").status, 0);
    }

    void copyLink()
    {
        QSignalSpy notified(_state.get(), &DesktopSoundboardState::notificationRequested);
        const QString url = QStringLiteral("https://blorptastic.app");
        for (bool running : {true, false}) {
            QCOMPARE(_remote->serverRunning(), running);
            QGuiApplication::clipboard()->clear();
            _state->_copyLinkToClipboard();
            QCOMPARE(QGuiApplication::clipboard()->text(), url);
            if (running)
                QCoro::waitFor(_remote->_toggleServer());
        }
        QCOMPARE(notified.count(), 2);
        QCOMPARE(notified[0][0].toString(), QStringLiteral("Link copied to clipboard!"));
        QCOMPARE(notified[0][1].value<std::chrono::milliseconds>(), 2000ms);
    }

    void teardownStopsTheServer()
    {
        _remote.reset();
        QTRY_COMPARE_WITH_TIMEOUT(TestHttp::curl(boardPort, "GET", "/info").status, 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(TestHttp::portFree(boardPort), 10000);
    }
};

BLORP_GUI_TEST_MAIN(TestSoundboardRemote)
#include "tst_soundboard_remote.moc"
