#pragma once

#include "core/audio/audio_controls.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QStackedLayout;

namespace blorp {

class DesktopSoundboard;
class DevModeKeyListener;
class GlobalShortcuts;
class MidiControl;
class SoundboardPageState;

// The root page: the blank loading screen, then the soundboard, swapped for the
// developer-mode screen by the hidden key combination.
class SoundboardPage : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        // Switch the remote-control server on when the first board appears.
        bool startRemoteControl = false;
        // The clips the catalogue is built from; empty means the built-in list.
        QStringList clipNames;
    };

    // `audio` must outlive the page; the boards are given it.
    explicit SoundboardPage(const AudioControls &audio, QWidget *parent = nullptr);
    SoundboardPage(const AudioControls &audio, const Options &options, QWidget *parent = nullptr);
    ~SoundboardPage() override;

    SoundboardPageState *state() const { return _state; }
    DesktopSoundboard *board() const { return _board; }
    QWidget *devModeScreen() const { return _devModeScreen; }
    QWidget *loadingScreen() const { return _loading; }
    // Made with the first board; they outlive the boards, as developer mode comes and goes.
    GlobalShortcuts *globalShortcuts() const { return _globalShortcuts; }
    MidiControl *midiControl() const { return _midi; }

    // Switches the remote-control server on, now or when the board next appears; a server
    // that runs already stays as it is.
    void switchRemoteControlOn();

private:
    void _rebuild();
    void _showBoard();

    AudioControls _audio;
    Options _options;
    SoundboardPageState *_state;
    QStackedLayout *_stack;
    QWidget *_loading;
    DesktopSoundboard *_board = nullptr;
    QPointer<QWidget> _devModeScreen; // a DevModeScreen
    bool _switchServerOnWhenShown = false;
    GlobalShortcuts *_globalShortcuts = nullptr;
    // Made with the first board, kept for the page's life like the global shortcuts.
    MidiControl *_midi = nullptr;
};

} // namespace blorp
