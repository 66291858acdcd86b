// Remote-control wiring of the board: a minimal version that starts and stops the server.

#include "remote/vuva_server.h"
#include "ui/desktop_soundboard_state.h"

#include <QPointer>

using namespace std::chrono_literals;

void DesktopSoundboardState::_initializeVuvaServer()
{
    _vuvaServer = std::make_unique<VuvaServer>(8420, QStringLiteral("Blorptastic"));
}

QCoro::Task<void> DesktopSoundboardState::_toggleServer()
{
    QPointer<DesktopSoundboardState> self(this);
    if (!_vuvaServer)
        _initializeVuvaServer();
    VuvaServer *server = _vuvaServer.get();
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
    emit notificationRequested(QStringLiteral("Link copied to clipboard!"), 2s);
}
