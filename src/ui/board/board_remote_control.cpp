#include "ui/board/board_remote_control.h"

#include "core/app_identity.h"
#include "core/audio/audio_outputs.h"
#include "core/catalogue/catalogue.h"
#include "remote/osc_server.h"
#include "remote/vuva_server.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/remote_playback_state.h"

#include <algorithm>
#include <stdexcept>

namespace blorp {

namespace {

// The server outlives the board until its stop has finished; nobody waits for it.
template <typename Server> QCoro::Task<void> stopAndRelease(Server *server)
{
    QPointer<Server> guard(server);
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

BoardRemoteControl::BoardRemoteControl(DesktopSoundboardState &board, AudioOutputs &outputs, QObject *parent)
    : QObject(parent)
    , _board(&board)
    , _outputs(&outputs)
{ }

BoardRemoteControl::~BoardRemoteControl()
{
    // The board goes: while the server stops, /sounds is no longer answered from its list.
    if (_vuvaServer) {
        _vuvaServer->soundsChanged();
        stopAndRelease(_vuvaServer.release());
    }
    if (_oscServer)
        stopAndRelease(_oscServer.release());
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
    _vuvaServer->setOnReplay([board] { shown(board.data())._replayCurrentClip(); });
    _initializeOscServer();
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

void BoardRemoteControl::_initializeOscServer()
{
    // Each ends in the board operation that the key for it calls.
    QPointer<DesktopSoundboardState> board = _board;
    OscServer::Actions actions;
    actions.playId = [board](const QString &id) { _playById(board.data(), id); };
    actions.playIndex = [board](qint64 index) {
        shown(board.data()).play(qsizetype(index), DesktopSoundboardState::Trigger::Remote);
    };
    actions.stop = [board] { shown(board.data()).stop(); };
    actions.random = [board] { shown(board.data())._playRandomClip(); };
    actions.replay = [board] { shown(board.data())._replayCurrentClip(); };
    actions.showPage = [board](int page) {
        if (page >= 1 && page <= Catalogue::boardPages)
            shown(board.data()).showPage(page - 1);
    };
    actions.setVolume = [outputs = _outputs](double volume) {
        if (outputs)
            outputs->setVolume(volume);
    };
    _oscServer = std::make_unique<OscServer>(port, AppIdentity::name(), std::move(actions));
}

void BoardRemoteControl::_publishState()
{
    if (!_board || !_vuvaServer)
        return;
    const VuvaServer::PlaybackState state = remotePlaybackState(*_board);
    _vuvaServer->publishState(state);
    OscBoardState osc;
    osc.playing = state.playing;
    osc.id = state.id.value_or(QString()).toStdString();
    osc.label = state.label.value_or(QString()).toStdString();
    osc.durationSeconds = float(state.durationMs) / 1000.0F;
    osc.positionSeconds = float(state.positionMs) / 1000.0F;
    osc.page = _board->currentPage() + 1;
    _oscServer->publish(osc);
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
    OscServer *osc = _oscServer.get();
    if (server->isBusy() || osc->isBusy())
        co_return;
    if (_serverRunning) {
        co_await osc->stop();
        if (!self)
            co_return;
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
            // HTTP serves without OSC when the datagram port is taken.
            const bool oscStarted = co_await osc->start();
            if (!self)
                co_return;
            if (!oscStarted)
                emit notificationRequested(QStringLiteral("OSC could not start: %1").arg(osc->startError()),
                    std::chrono::seconds(5));
        } else {
            emit notificationRequested(
                QStringLiteral("Remote control could not start: %1").arg(server->startError()),
                std::chrono::seconds(5));
        }
    }
}

} // namespace blorp
