#pragma once

#include "remote/vuva_server.h"

namespace blorp {

class DesktopSoundboardState;

// What the board plays, in the form the remote control's event stream reports it.
VuvaServer::PlaybackState remotePlaybackState(const DesktopSoundboardState &board);

} // namespace blorp
