// The remote control as the board shows it, with a real board state, the real audio
// engine on its null backend and the server on the board's port 8420: the address in the
// footer, its QR code (decoded by zbarimg), the notification when the port is taken, and
// the event stream following the board (a remote play, a clip that ends by itself, a
// remote stop).

#include "core/audio/audio_service.h"
#include "core/audio_fixtures.h"
#include "remote/event_stream.h"
#include "remote/http_client.h"
#include "remote/lan_address.h"
#include "remote/vuva_server.h"
#include "test_audio_controls.h"
#include "test_env.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/footer.h"
#include "ui/board/remote_address_label.h"
#include "ui/board/remote_playback_state.h"
#include "ui/dialogs/remote_address_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <memory>

using namespace blorp;
using namespace std::chrono_literals;

namespace {

constexpr quint16 boardPort = 8420;

} // namespace

class TestRemoteOnBoard : public QObject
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
        // Two short clips on two pages: 16 silent-named fillers between them.
        for (int i = 0; i < 17; ++i) {
            const QString path = QStringLiteral("assets/%1 Tone.wav").arg(i + 1, 2, 10, QChar('0'));
            _sounds.append({QStringLiteral("Tone %1").arg(i + 1), path});
            if (i == 0 || i == 16) {
                const auto length = i == 0 ? 400ms : 5000ms;
                QCoro::waitFor(AudioService::instance().loadFromBytes(path, AudioFixtures::toneWav(length)));
                WaveformData waveform;
                waveform.samples = QList<double>(400, 0.5);
                waveform.duration = length;
                _waveforms.insert(path, waveform);
            }
        }
    }

    void init()
    {
        // All but the state's own test run the server on the board's port.
        const bool serves
            = qstrcmp(QTest::currentTestFunction(), "everyStateOfANewClipCarriesItsOwnTimes") != 0;
        if (serves && !TestHttp::portFree(boardPort))
            QSKIP("port 8420 is taken by another program on this machine");
        _state = std::make_unique<DesktopSoundboardState>(AudioService::instance(), _sounds, _waveforms);
        _remote = std::make_unique<BoardRemoteControl>(*_state, testAudioControls().outputs);
    }

    void cleanup()
    {
        if (_remote && _remote->serverRunning())
            toggle();
        _remote.reset();
        _state.reset();
    }

    void addressShownWhileServerRuns()
    {
        Footer footer(_state.get(), _remote.get(), testAudioControls());
        footer.resize(900, 40);
        footer.show();
        RemoteAddressLabel *label = footer.remoteAddress();
        QVERIFY(label);
        QVERIFY(!label->isVisible());

        toggle();
        QVERIFY(_remote->serverRunning());
        QVERIFY(label->isVisible());
        const QString expected = LanAddress::url(LanAddress::current().primary, boardPort);
        QCOMPARE(label->text(), expected);
        QVERIFY(QRegularExpression(R"(^http://\d+\.\d+\.\d+\.\d+:8420/$)").match(label->text()).hasMatch());

        toggle();
        QVERIFY(!_remote->serverRunning());
        QVERIFY(!label->isVisible());
        QVERIFY(!label->showDialog());
    }

    void qrCodeDecodesToTheAddress()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QFAIL("zbarimg is missing (zbar-tools; scripts/install-deps installs it)");
        Footer footer(_state.get(), _remote.get(), testAudioControls());
        footer.show();
        toggle();
        RemoteAddressDialog *dialog = footer.remoteAddress()->showDialog();
        QVERIFY(dialog);
        const auto closeDialog = qScopeGuard([dialog] { dialog->close(); });
        QCOMPARE(dialog->url(), footer.remoteAddress()->text());

        // What the dialog shows, read back from its pixels.
        auto *code = dialog->findChild<QLabel *>(QStringLiteral("qrCode"));
        QVERIFY(code);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("code.png"));
        QVERIFY(code->grab().save(file));
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
        QVERIFY(zbar.waitForFinished(20000));
        QCOMPARE(zbar.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), dialog->url());

        // The other addresses are listed beside it, the primary not among them.
        const QStringList others = LanAddress::current().others;
        auto *othersLabel = dialog->findChild<QLabel *>(QStringLiteral("otherAddresses"));
        QCOMPARE(othersLabel != nullptr, !others.isEmpty());
        for (const QString &other : others)
            QVERIFY(othersLabel->text().contains(LanAddress::url(other, boardPort)));

        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        dialog->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), dialog->url());
    }

    void busyPortIsShown()
    {
        const int holder = TestHttp::listenOn(boardPort);
        QVERIFY(holder >= 0);
        QSignalSpy notes(_remote.get(), &BoardRemoteControl::notificationRequested);
        toggle();
        ::close(holder);
        QVERIFY(!_remote->serverRunning());
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first().first().toString(),
            QStringLiteral("Remote control could not start: port 8420 is in use"));

        // A later press tries again.
        toggle();
        QVERIFY(_remote->serverRunning());
        QCOMPARE(notes.size(), 1);
    }

    void eventsFollowTheBoard()
    {
        toggle();
        QVERIFY(_remote->serverRunning());
        TestHttp::EventStream stream(boardPort);
        QCOMPARE(stream.head().status, 200);
        const auto first = stream.next();
        QVERIFY(first);
        QCOMPARE((*first)["playing"].toBool(), false);

        // A remote play: the clip on the second page, under the client's name.
        QCOMPARE(
            TestHttp::curl(boardPort, "POST", "/play/assets/17%20Tone.wav", R"({"clientName":"Kim"})").status,
            200);
        const auto playing = stream.nextWhere([](const QJsonObject &e) { return e["playing"].toBool(); });
        QVERIFY(playing);
        QCOMPARE((*playing)["id"].toString(), QStringLiteral("assets/17 Tone.wav"));
        QCOMPARE((*playing)["label"].toString(), QStringLiteral("Tone 17"));
        QCOMPARE((*playing)["page"].toInt(), 1);
        QCOMPARE((*playing)["lastTriggeredBy"].toString(), QStringLiteral("Kim"));
        // The length may come with the start or just after it.
        const auto timed = (*playing)["durationMs"].toInt() > 0
            ? playing
            : stream.nextWhere([](const QJsonObject &e) { return e["durationMs"].toInt() > 0; });
        QVERIFY(timed);
        QVERIFY2(qAbs((*timed)["durationMs"].toInt() - 5000) <= 50, stream.lastData);

        // A remote stop: playback ends and the stream says so.
        QCOMPARE(TestHttp::curl(boardPort, "POST", "/stop").status, 200);
        const auto stopped = stream.nextWhere([](const QJsonObject &e) { return !e["playing"].toBool(); });
        QVERIFY(stopped);
        QVERIFY((*stopped)["id"].isNull());
        QVERIFY(!_state->isPlaying());

        // A clip that ends by itself.
        QCOMPARE(TestHttp::curl(boardPort, "POST", "/play/assets/01%20Tone.wav").status, 200);
        QVERIFY(stream.nextWhere([](const QJsonObject &e) { return e["playing"].toBool(); }));
        const auto ended = stream.nextWhere([](const QJsonObject &e) { return !e["playing"].toBool(); }, 5s);
        QVERIFY(ended);
        QCOMPARE((*ended)["lastTriggeredBy"].toString(), QStringLiteral("Unknown Remote"));

        // Switching the server off ends the stream.
        toggle();
        QVERIFY(stream.waitForClose());
    }

    // A clip started while another plays: every state the board hands the event stream for it,
    // from the first, carries its own length and a position at its start, not the clip
    // before's (a phone's bar jumped from where that one was back to the start).
    void everyStateOfANewClipCarriesItsOwnTimes()
    {
        QList<VuvaServer::PlaybackState> published;
        connect(_state.get(), &DesktopSoundboardState::changed, this,
            [this, &published] { published << remotePlaybackState(*_state); });
        _state->play(16, DesktopSoundboardState::Trigger::Remote); // Tone 17, 5 s
        QTRY_VERIFY(_state->isPlaying() && _state->position() >= 600ms);

        published.clear();
        _state->play(0, DesktopSoundboardState::Trigger::Remote); // Tone 1, 400 ms
        QTRY_VERIFY(_state->durationIsCurrent() && _state->positionIsCurrent());
        QTRY_VERIFY(_state->position() > 0ms);
        published << remotePlaybackState(*_state);
        bool named = false;
        for (const VuvaServer::PlaybackState &state : std::as_const(published)) {
            if (!state.playing || state.id != QStringLiteral("assets/01 Tone.wav"))
                continue;
            named = true;
            QVERIFY2(qAbs(state.durationMs - 400) <= 50, qPrintable(QString::number(state.durationMs)));
            QVERIFY2(state.positionMs < 300, qPrintable(QString::number(state.positionMs)));
        }
        QVERIFY(named);
        _state->stop();
        QTRY_VERIFY(!_state->isPlaying());
    }
};

BLORP_GUI_TEST_MAIN(TestRemoteOnBoard)
#include "tst_remote_on_board.moc"
