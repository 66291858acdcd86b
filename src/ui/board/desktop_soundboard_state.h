#pragma once

#include "core/catalogue/sound_button.h"
#include "core/waveform/waveform_data.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace blorp {

class AnimationController;
class AudioService;
class ClipLevels;
class GlobalShortcuts;
class MidiControl;

// All state and behaviour of the soundboard screen, without widgets. Views read the state
// through its accessors and repaint on changed() (the animated parts also follow the
// controllers' valueChanged()); they change it only through its operations.
//
// Naming: a field `_name` is read through `name()`; operations keep their names
// (`_playSound`, `_playRandomClip`, ...), as the rest of the program knows them.
class DesktopSoundboardState : public QObject
{
    Q_OBJECT

public:
    // The grid of clip cells on each page.
    static constexpr int gridColumns = 4;
    static constexpr int gridRows = 4;

    // How a clip was started. Random and Replay light their page-bar buttons; every other way
    // clears the mark.
    enum class Trigger {
        Click, // a clip cell
        Key, // a key: Space on the selected cell
        Remote, // a remote client naming the clip
        Random, // the random button, the R key or a remote random request
        Replay, // the replay button or the Enter key
    };
    Q_ENUM(Trigger)

    // How a page button looks, by the first rule that applies.
    enum class PageButtonLook {
        RandomPlaying, // the page of the clip started at random, while it plays and is not shown
        Active, // the page shown
        Available, // a page that exists
        Missing, // no page behind this button
    };

    // sounds and waveforms belong to the root page and outlive this object; they are read
    // afresh at every use, so a catalogue reload shows at once (after rebuild()).
    DesktopSoundboardState(AudioService &audioService, const SoundList &sounds, const WaveformMap &waveforms,
        QObject *parent = nullptr);
    // Teardown: drops the subscriptions and the animation controllers. Playback is not stopped.
    ~DesktopSoundboardState() override;

    const SoundList &sounds() const { return *_sounds; }
    const WaveformMap &waveforms() const { return *_waveforms; }

    AudioService &audioService() const { return *_audioService; }
    int currentPage() const { return _currentPage; }
    const QString &currentLabel() const { return _currentLabel; }
    bool isPlaying() const { return _isPlaying; }
    std::chrono::microseconds duration() const { return _duration; }
    std::chrono::microseconds position() const { return _position; }
    const std::optional<WaveformData> &currentWaveform() const { return _currentWaveform; }
    const AnimationController *playheadController() const { return _playheadController; }
    const AnimationController *pulseController() const { return _pulseController; }
    const AnimationController *flashController() const { return _flashController; }
    const std::optional<QString> &currentPath() const { return _currentPath; }
    int selectedIndex() const { return _selectedIndex; }
    bool isFlashing() const { return _isFlashing; }
    // Random or Replay while the clip last started was started so; none for every other way.
    const std::optional<Trigger> &lastTrigger() const { return _lastTrigger; }
    const std::optional<int> &playingPage() const { return _playingPage; }
    // Whether duration() and position() were reported for the clip started last: between a
    // start and the audio service's first reports for it they still describe the clip before.
    bool durationIsCurrent() const { return _durationSerial == _playSerial; }
    bool positionIsCurrent() const { return _positionSerial == _playSerial; }

    QList<SoundList> _soundPages() const;
    // The number of entries of _soundPages(), without cutting the catalogue.
    int pageCount() const;
    // True when `page` is one of _soundPages().
    bool isPageShown(int page) const { return page >= 0 && page < pageCount(); }

    // Lighting rules of the page bar.
    PageButtonLook pageButtonLook(int page) const;
    // How far towards white a page button's face is (only a random-playing one pulses).
    double pageButtonWhiteness(int page) const;
    bool isReplayLit() const;
    bool isRandomLit() const;

    // Shows `page` when it exists (a page button click, a digit key); true when shown.
    bool showPage(int page);
    // Every way of starting a clip of the catalogue ends here: plays the clip at `index`
    // (its page is index / 16) and records how it was started. An index outside the
    // catalogue plays nothing.
    void play(qsizetype index, Trigger trigger);
    // Plays the clip at `index` as a click on its cell would, with the same animations, but on
    // the speakers only: not into the microphone for calls (Shift+click, the cell's menu).
    void preview(qsizetype index);
    void _playRandomClip();
    void _replayCurrentClip();
    // Stops playback (the Escape key, a remote stop).
    void stop();
    QCoro::Task<void> _startPlayingAnimation();

    // The key table: true when the event was handled. `key` is a Qt::Key; keypad keys carry
    // Qt::KeypadModifier in `modifiers`, and the keypad's digits and Enter are not in the table.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers, bool keyDown, bool isAutoRepeat);

    // The footer's share icon.
    void _copyLinkToClipboard();

    // Emits changed(): used by the root page when it replaced or extended the catalogue.
    void rebuild();

    // The global shortcuts, owned by the root page (none before it gives them). Their
    // failures are shown as notifications.
    void setGlobalShortcuts(GlobalShortcuts *shortcuts);
    GlobalShortcuts *globalShortcuts() const;
    // MIDI control, owned by the root page (none before it gives it): its bound presses act
    // as triggerAction, and the playing clip's pad is lit.
    void setMidiControl(MidiControl *midi);
    MidiControl *midiControl() const;
    // A global shortcut or a MIDI pad was pressed: "stop", "random", "replay" or a clip id act
    // as the board's own keys do (Escape, R, Enter, Space on the clip's cell), "page N" as the
    // digit key N; anything else does nothing.
    void triggerAction(const QString &action);
    // How an action is named to people: "Stop", "Random clip", "Replay", "Page 2", a clip's label.
    QString actionLabel(const QString &action) const;

    // The clips' own levels, owned by the root page (none before it gives them); a change of
    // one is a change of the board (the cell's badge).
    void setClipLevels(ClipLevels *levels);
    ClipLevels *clipLevels() const;

signals:
    // Any field but the position changed: views rebuild from the state.
    void changed();
    // position() changed. Reported about every 50 ms while a clip plays, so it is kept apart
    // from changed(): only the time display follows it.
    void positionChanged();
    // A transient notification at the bottom of the screen.
    void notificationRequested(const QString &text, std::chrono::milliseconds duration);

private:
    // Tests put the state into shapes that the operations reach only by timing or chance.
    friend struct BoardStateAccess;

    // Where a start is heard: everywhere the mix goes, or on the speakers only.
    enum class Route { Everywhere, SpeakersOnly };
    void _playSound(const QString &path, const QString &label, int page, bool preserveTrigger = false,
        Route route = Route::Everywhere);
    QCoro::Task<void> _loadWaveform(QString path);
    void _onPlayingChanged(bool playing);
    void _onDurationChanged(std::chrono::microseconds duration);
    void _onPositionChanged(std::chrono::microseconds position);
    void _moveSelection(int step);

    const SoundList *_sounds;
    const WaveformMap *_waveforms;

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
    std::optional<Trigger> _lastTrigger;
    std::optional<int> _playingPage;
    // Counts the starts (plays and replays); the serial of the start that the last duration
    // and position reports belong to.
    quint64 _playSerial = 0;
    quint64 _durationSerial = 0;
    quint64 _positionSerial = 0;
    QPointer<GlobalShortcuts> _globalShortcuts;
    QPointer<ClipLevels> _clipLevels;
    QPointer<MidiControl> _midi;
    QMetaObject::Connection _playingSubscription;
    QMetaObject::Connection _durationSubscription;
    QMetaObject::Connection _positionSubscription;
};

} // namespace blorp
