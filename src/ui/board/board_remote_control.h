#pragma once

#include "core/catalogue/sound_button.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

namespace blorp {

class AudioOutputs;
class DesktopSoundboardState;
class OscServer;
class VuvaServer;

// The board's side of remote control: it makes the one VuvaServer (HTTP) and the one OscServer
// (OSC over UDP, on the same port number) on the first press of the footer's server switch,
// answers their callbacks with the board's catalogue and play operations, tells them what
// plays, and starts and stops both. Owned by the board (DesktopSoundboard); it calls into the
// board's state, never the other way round.
class BoardRemoteControl : public QObject
{
    Q_OBJECT

public:
    static constexpr int port = 8420;

    // `outputs` takes the volume the OSC server is asked for.
    BoardRemoteControl(DesktopSoundboardState &board, AudioOutputs &outputs, QObject *parent = nullptr);
    // Stops the server, if one was made; nobody waits for the stop.
    ~BoardRemoteControl() override;

    // None until the first press of the switch; then the same server for the board's life.
    VuvaServer *vuvaServer() const { return _vuvaServer.get(); }
    // Made and kept with the VuvaServer; it runs while the switch is on (unless its port was
    // taken, which a notification tells).
    OscServer *oscServer() const { return _oscServer.get(); }
    // True after a start that succeeded, false again after a stop.
    bool serverRunning() const { return _serverRunning; }

    void _initializeVuvaServer();
    // Starts the servers when they are off, stops them when they are on. A press while the
    // previous start or stop still waits is ignored.
    QCoro::Task<void> _toggleServer();

signals:
    // serverRunning() changed.
    void changed();
    // A transient notification for the board (a start that failed).
    void notificationRequested(const QString &text, std::chrono::milliseconds duration);

private:
    friend struct BoardStateAccess; // tests

    // The answers to the server's callbacks; they run on the UI thread.
    static void _playById(DesktopSoundboardState *board, const QString &id);
    void _initializeOscServer();
    void _publishState();
    // Tells the server when the board's catalogue is another than the one it last listed.
    void _checkCatalogue();

    QPointer<DesktopSoundboardState> _board;
    QPointer<AudioOutputs> _outputs;
    // The catalogue as the server last listed it: a shared copy, so that any change to the
    // board's list (which detaches it) shows as a list no longer shared with this one.
    SoundList _listedSounds;
    std::unique_ptr<VuvaServer> _vuvaServer;
    std::unique_ptr<OscServer> _oscServer;
    bool _serverRunning = false;
};

} // namespace blorp
