#pragma once

// Write access to the board state's fields for view tests: a pixel test needs shapes (a
// flash frozen half-way, a random clip of a given page) that the operations reach only by
// timing or chance. Behaviour tests drive the state through its operations instead.

#include "ui/board/animation_controller.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/desktop_soundboard_state.h"

namespace blorp {

struct BoardStateAccess
{
    DesktopSoundboardState &state;

    int &currentPage() { return state._currentPage; }
    QString &currentLabel() { return state._currentLabel; }
    bool &isPlaying() { return state._isPlaying; }
    std::chrono::microseconds &duration() { return state._duration; }
    std::chrono::microseconds &position() { return state._position; }
    std::optional<WaveformData> &currentWaveform() { return state._currentWaveform; }
    AnimationController &playheadController() { return *state._playheadController; }
    AnimationController &pulseController() { return *state._pulseController; }
    AnimationController &flashController() { return *state._flashController; }
    std::optional<QString> &currentPath() { return state._currentPath; }
    int &selectedIndex() { return state._selectedIndex; }
    bool &isFlashing() { return state._isFlashing; }
    std::optional<DesktopSoundboardState::Trigger> &lastTrigger() { return state._lastTrigger; }
    std::optional<int> &playingPage() { return state._playingPage; }
    // The views rebuild from the fields set above.
    void changed() { emit state.changed(); }
    void positionChanged() { emit state.positionChanged(); }
    // The path every way of starting a clip takes, given the clip itself.
    void playSound(const QString &path, const QString &label, int page, bool preserveTrigger = false)
    {
        state._playSound(path, label, page, preserveTrigger);
    }

    static bool &serverRunning(BoardRemoteControl &remote) { return remote._serverRunning; }
    static void remoteChanged(BoardRemoteControl &remote) { emit remote.changed(); }
};

} // namespace blorp
