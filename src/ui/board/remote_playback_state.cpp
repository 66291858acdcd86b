#include "ui/board/remote_playback_state.h"

#include "ui/board/desktop_soundboard_state.h"

#include <chrono>

namespace blorp {

VuvaServer::PlaybackState remotePlaybackState(const DesktopSoundboardState &board)
{
    VuvaServer::PlaybackState state;
    // The board keeps its last clip after playback ends (for Enter); remote clients are
    // told only what is playing now.
    if (!board._isPlaying || !board._currentPath)
        return state;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    state.playing = true;
    state.id = board._currentPath;
    state.label = board._currentLabel;
    state.page = board._playingPage;
    state.durationMs = duration_cast<milliseconds>(board._duration).count();
    state.positionMs = duration_cast<milliseconds>(board._position).count();
    return state;
}

} // namespace blorp
