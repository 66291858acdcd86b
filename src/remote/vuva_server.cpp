#include "remote/vuva_server.h"

VuvaServer::VuvaServer(qint64 port, QString name, PlaySoundCallback onPlaySound, PlayRandomCallback onPlayRandom,
                       GetSoundsCallback onGetSounds, QObject *parent)
    : QObject(parent)
    , port(port)
    , name(std::move(name))
    , onPlaySound(std::move(onPlaySound))
    , onPlayRandom(std::move(onPlayRandom))
    , onGetSounds(std::move(onGetSounds))
{
}

VuvaServer::~VuvaServer() = default;

QCoro::Task<bool> VuvaServer::start()
{
    if (_isRunning)
        co_return false;
    _isRunning = true;
    co_return true;
}

QCoro::Task<void> VuvaServer::stop()
{
    _isRunning = false;
    co_return;
}
