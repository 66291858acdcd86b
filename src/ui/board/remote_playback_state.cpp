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
    // Right after a start the audio service has not yet reported the new clip's length and
    // position: the clip's own length (from its waveform) and the start are sent instead of
    // the clip before's, so a phone's bar does not jump back and forth.
    if (board.durationIsCurrent()) {
        state.durationMs = duration_cast<milliseconds>(board.duration()).count();
    } else if (const auto known = board.waveforms().constFind(*board.currentPath());
               known != board.waveforms().constEnd()) {
        state.durationMs = duration_cast<milliseconds>(known->duration).count();
    }
    state.positionMs = board.positionIsCurrent() ? duration_cast<milliseconds>(board.position()).count() : 0;
    return state;
}

} // namespace blorp
