#include "ui/board/remote_playback_state.h"

#include "ui/board/desktop_soundboard_state.h"

#include <chrono>

namespace blorp {

VuvaServer::PlaybackState remotePlaybackState(const DesktopSoundboardState &board)
{
    VuvaServer::PlaybackState state;
    // The board keeps its last clip after playback ends (for Enter); remote clients are
    // told only what is playing now.
    if (!board.isPlaying() || !board.currentPath())
        return state;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    state.playing = true;
    state.id = board.currentPath();
    state.label = board.currentLabel();
    state.page = board.playingPage();
    state.durationMs = duration_cast<milliseconds>(board.duration()).count();
    state.positionMs = duration_cast<milliseconds>(board.position()).count();
    return state;
}

} // namespace blorp
