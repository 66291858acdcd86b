#include "ui/board/board_remote_control.h"

#include "core/app_identity.h"
#include "remote/vuva_server.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/remote_playback_state.h"

#include <algorithm>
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

BoardRemoteControl::BoardRemoteControl(DesktopSoundboardState &board, QObject *parent)
    : QObject(parent)
    , _board(&board)
{ }

BoardRemoteControl::~BoardRemoteControl()
{
    // The board goes: while the server stops, /sounds is no longer answered from its list.
    if (_vuvaServer) {
        _vuvaServer->soundsChanged();
        stopAndRelease(_vuvaServer.release());
    }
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
    _vuvaServer->setOnStop([board] { shown(board.data()).stop(); });
    connect(_board, &DesktopSoundboardState::changed, this, &BoardRemoteControl::_publishState);
    connect(_board, &DesktopSoundboardState::positionChanged, this, &BoardRemoteControl::_publishState);
    connect(_board, &DesktopSoundboardState::changed, this, &BoardRemoteControl::_checkCatalogue);
    _listedSounds = _board->sounds();
    _publishState();
}

void BoardRemoteControl::_checkCatalogue()
{
    if (!_board || !_vuvaServer || _board->sounds().isSharedWith(_listedSounds))
        return;
    _listedSounds = _board->sounds();
    _vuvaServer->soundsChanged();
}

void BoardRemoteControl::_publishState()
{
    if (_board && _vuvaServer)
        _vuvaServer->publishState(remotePlaybackState(*_board));
}

void BoardRemoteControl::_playById(DesktopSoundboardState *board, const QString &id)
{
    DesktopSoundboardState &state = shown(board);
    const SoundList &sounds = state.sounds();
    // Unknown ids play the first clip; with none, the server answers 500.
    if (sounds.isEmpty())
        throw std::runtime_error("The catalogue is empty");
    const auto found = std::find_if(
        sounds.cbegin(), sounds.cend(), [&id](const SoundButton &clip) { return clip.path == id; });
    const qsizetype index = found == sounds.cend() ? 0 : found - sounds.cbegin();
    state.play(index, DesktopSoundboardState::Trigger::Remote);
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
        } else {
            emit notificationRequested(
                QStringLiteral("Remote control could not start: %1").arg(server->startError()),
                std::chrono::seconds(5));
        }
    }
}

} // namespace blorp
