#include "ui/board/board_remote_control.h"

#include "core/app_identity.h"
#include "core/catalogue/catalogue.h"
#include "remote/vuva_server.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/remote_playback_state.h"

#include <stdexcept>

namespace blorp {

namespace {

// The server outlives the board until its stop has finished; nobody waits for it.
QCoro::Task<void> stopAndRelease(VuvaServer *server)
{
    QPointer<VuvaServer> guard(server);
    try {
        QCoro::Task<void> stopping = server->stop();
        co_await stopping;
    } catch (...) { }
    if (guard)
        guard->deleteLater();
}

DesktopSoundboardState &shown(DesktopSoundboardState *board)
{
    if (!board)
        throw std::runtime_error("The soundboard is not shown");
    return *board;
}

} // namespace

BoardRemoteControl::BoardRemoteControl(DesktopSoundboardState &board)
    : QObject(&board)
    , _board(&board)
{ }

BoardRemoteControl::~BoardRemoteControl()
{
    if (_vuvaServer)
        stopAndRelease(_vuvaServer.release());
}

void BoardRemoteControl::_initializeVuvaServer()
{
    // The server may outlive the board by the time its last stop takes (see the
    // destructor): every callback checks that the board is still there.
    QPointer<DesktopSoundboardState> board = _board;

    auto onPlaySound = [board](const QString &id) { _playById(board.data(), id); };
    auto onPlayRandom = [board] { shown(board.data())._playRandomClip(); };
    auto onGetSounds = [board](QList<VuvaServer::SoundEntry> &list) {
        const SoundList &sounds = shown(board.data()).sounds();
        list.clear();
        for (const SoundButton &clip : sounds)
            list.append({{QStringLiteral("id"), clip.path}, {QStringLiteral("label"), clip.label},
                {QStringLiteral("path"), clip.path}});
    };

    _vuvaServer = std::make_unique<VuvaServer>(
        port, AppIdentity::name(), std::move(onPlaySound), std::move(onPlayRandom), std::move(onGetSounds));
    // A remote stop is the Escape key.
    _vuvaServer->setOnStop(
        [board] { shown(board.data()).handleKey(Qt::Key_Escape, Qt::NoModifier, true, false); });
    VuvaServer *server = _vuvaServer.get();
    connect(_board, &DesktopSoundboardState::changed, server, [board, server] {
        if (board)
            server->publishState(remotePlaybackState(*board));
    });
    server->publishState(remotePlaybackState(*_board));
}

void BoardRemoteControl::_playById(DesktopSoundboardState *board, const QString &id)
{
    DesktopSoundboardState &state = shown(board);
    const SoundList &sounds = state.sounds();
    for (qsizetype i = 0; i < sounds.size(); ++i) {
        if (sounds[i].path == id) {
            state._playSound(sounds[i].path, sounds[i].label, int(i / Catalogue::pageSize));
            return;
        }
    }
    // Unknown ids play the first clip; with none, the server answers 500.
    if (sounds.isEmpty())
        throw std::runtime_error("The catalogue is empty");
    state._playSound(sounds.first().path, sounds.first().label, 0);
}

QCoro::Task<void> BoardRemoteControl::_toggleServer()
{
    QPointer<BoardRemoteControl> self(this);
    if (!_vuvaServer)
        _initializeVuvaServer();
    VuvaServer *server = _vuvaServer.get();
    if (server->isBusy())
        co_return;
    if (_serverRunning) {
        co_await server->stop();
        if (!self)
            co_return;
        _serverRunning = false;
        emit changed();
    } else {
        const bool started = co_await server->start();
        if (!self)
            co_return;
        if (started) {
            _serverRunning = true;
            emit changed();
        } else if (_board) {
            emit _board->notificationRequested(
                QStringLiteral("Remote control could not start: %1").arg(server->startError()),
                std::chrono::seconds(5));
        }
    }
}

} // namespace blorp
