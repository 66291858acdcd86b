// The board's side of remote control: the server's three callbacks, the footer's server
// switch and the share icon.

#include "core/app_identity.h"
#include "core/catalogue.h"
#include "remote/vuva_server.h"
#include "ui/app/maker_info.h"
#include "ui/board/desktop_soundboard_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <stdexcept>

namespace blorp {

using namespace std::chrono_literals;

void DesktopSoundboardState::_initializeVuvaServer()
{
    // The server may outlive the board by the time its last stop takes (see the
    // destructor): every callback checks that the board is still there.
    QPointer<DesktopSoundboardState> board(this);

    auto onPlaySound = [board](const QString &id) {
        if (!board)
            throw std::runtime_error("The soundboard is not shown");
        const SoundList &sounds = board->sounds();
        for (qsizetype i = 0; i < sounds.size(); ++i) {
            if (sounds[i].path == id) {
                board->_playSound(sounds[i].path, sounds[i].label, int(i / Catalogue::pageSize));
                return;
            }
        }
        // Unknown ids play the first clip.
        if (sounds.isEmpty())
            throw std::runtime_error("The catalogue is empty");
        board->_playSound(sounds.first().path, sounds.first().label, 0);
    };
    auto onPlayRandom = [board] {
        if (!board)
            throw std::runtime_error("The soundboard is not shown");
        board->_playRandomClip();
    };
    auto onGetSounds = [board](QList<VuvaServer::SoundEntry> &list) {
        if (!board)
            throw std::runtime_error("The soundboard is not shown");
        list.clear();
        for (const SoundButton &clip : board->sounds())
            list.append({{QStringLiteral("id"), clip.path}, {QStringLiteral("label"), clip.label},
                {QStringLiteral("path"), clip.path}});
    };

    _vuvaServer = std::make_unique<VuvaServer>(
        8420, AppIdentity::name(), std::move(onPlaySound), std::move(onPlayRandom), std::move(onGetSounds));
}

QCoro::Task<void> DesktopSoundboardState::_toggleServer()
{
    QPointer<DesktopSoundboardState> self(this);
    if (!_vuvaServer)
        _initializeVuvaServer();
    VuvaServer *server = _vuvaServer.get();
    // A press while the previous start or stop is still waiting is ignored.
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
        }
    }
}

void DesktopSoundboardState::_copyLinkToClipboard()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(MakerInfo::toQString(MakerInfo::makerUrl));
    emit notificationRequested(QStringLiteral("Link copied to clipboard!"), 2s);
}

} // namespace blorp
