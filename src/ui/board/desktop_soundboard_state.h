#pragma once

#include "core/sound_button.h"
#include "core/waveform_data.h"

#include <QMetaObject>
#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace blorp {

class AnimationController;
class AudioService;
class VuvaServer;

// All state and behaviour of the soundboard screen, without widgets. The screen's views
// read these fields and repaint on changed(); the animated parts also follow the
// controllers' valueChanged(). Fields keep the names the rest of the program uses.
class DesktopSoundboardState : public QObject
{
    Q_OBJECT

public:
    // sounds and waveforms belong to the root page and outlive this object; they are read
    // afresh at every use, so a catalogue reload shows at once (after rebuild()).
    DesktopSoundboardState(const SoundList &sounds, const WaveformMap &waveforms, QObject *parent = nullptr);
    // Teardown: stops the remote-control server (not waited for), drops the subscriptions
    // and the animation controllers. Playback is not stopped.
    ~DesktopSoundboardState() override;

    const SoundList &sounds() const { return *_sounds; }
    const WaveformMap &waveforms() const { return *_waveforms; }

    QList<SoundList> _soundPages() const;
    void _playSound(const QString &path, const QString &label, int page, bool preserveTrigger = false);
    void _playRandomClip();
    void _replayCurrentClip();
    QCoro::Task<void> _startPlayingAnimation();

    // The key table: true when the event was handled. `key` is a Qt::Key; keypad keys carry
    // Qt::KeypadModifier in `modifiers`, and the keypad's digits and Enter are not in the table.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers, bool keyDown, bool isAutoRepeat);

    // Remote control.
    void _initializeVuvaServer();
    QCoro::Task<void> _toggleServer();
    void _copyLinkToClipboard();

    // Emits changed(): used by the root page when it replaced or extended the catalogue.
    void rebuild();

    AudioService *_audioService;
    int _currentPage = 0;
    QString _currentLabel;
    bool _isPlaying = false;
    std::chrono::microseconds _duration{0};
    std::chrono::microseconds _position{0};
    std::optional<WaveformData> _currentWaveform;
    AnimationController *_playheadController;
    AnimationController *_pulseController;
    AnimationController *_flashController;
    std::optional<QString> _currentPath;
    int _selectedIndex = 0;
    bool _isFlashing = false;
    std::optional<QString> _lastTrigger;
    std::optional<int> _playingPage;
    std::unique_ptr<VuvaServer> _vuvaServer;
    bool _serverRunning = false;
    QMetaObject::Connection _playingSubscription;
    QMetaObject::Connection _durationSubscription;
    QMetaObject::Connection _positionSubscription;

signals:
    // Any field changed: views rebuild from the state.
    void changed();
    // A transient notification at the bottom of the screen.
    void notificationRequested(const QString &text, std::chrono::milliseconds duration);

private:
    QCoro::Task<void> _loadWaveform(QString path);
    void _onPlayingChanged(bool playing);
    void _onDurationChanged(std::chrono::microseconds duration);
    void _onPositionChanged(std::chrono::microseconds position);

    const SoundList *_sounds;
    const WaveformMap *_waveforms;
};

} // namespace blorp
