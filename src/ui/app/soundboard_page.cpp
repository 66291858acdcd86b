#include "ui/app/soundboard_page.h"

#include "core/audio/audio_controls.h"
#include "core/audio/audio_service.h"
#include "core/audio/clip_levels.h"
#include "core/midi/midi_control.h"
#include "shortcuts/global_shortcuts.h"
#include "ui/app/soundboard_page_state.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/devmode/dev_mode_key_listener.h"
#include "ui/devmode/dev_mode_screen.h"
#include "ui/widgets/colors.h"

#include <QGuiApplication>
#include <QStackedLayout>

namespace blorp {

SoundboardPage::SoundboardPage(const AudioControls &audio, QWidget *parent)
    : SoundboardPage(audio, Options{}, parent)
{ }

SoundboardPage::SoundboardPage(const AudioControls &audio, const Options &options, QWidget *parent)
    : QWidget(parent)
    , _audio(audio)
    , _options(options)
    , _state(options.clipNames.isEmpty() ? new SoundboardPageState(this)
                                         : new SoundboardPageState(options.clipNames, this))
    , _stack(new QStackedLayout(this))
    , _loading(new QWidget(this))
    , _switchServerOnWhenShown(options.startRemoteControl)
{
    _stack->setContentsMargins(0, 0, 0, 0);
    _loading->setAutoFillBackground(true);
    QPalette palette = _loading->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(Colors::screenBackground));
    _loading->setPalette(palette);
    _stack->addWidget(_loading);

    connect(_state, &SoundboardPageState::changed, this, &SoundboardPage::_rebuild);
    _state->_loadSounds();
    _rebuild();
}

SoundboardPage::~SoundboardPage()
{
    // The board reads the catalogue owned by our state: it goes first, and so do the
    // shortcuts, which read it too.
    delete _board;
    delete _globalShortcuts;
}

void SoundboardPage::_rebuild()
{
    if (_state->_devMode) {
        if (_board) {
            // Tearing the board down stops its server; playback goes on. Later, because the
            // key that asked for this may still be on its way through the board.
            _stack->removeWidget(_board);
            _board->hide();
            _board->deleteLater();
            _board = nullptr;
        }
        if (!_devModeScreen) {
            _devModeScreen = new DevModeScreen([this] { _state->leaveDevMode(); }, this);
            _stack->addWidget(_devModeScreen);
        }
        _stack->setCurrentWidget(_devModeScreen);
        _devModeScreen->setFocus();
        return;
    }
    if (_devModeScreen) {
        _devModeScreen->hide();
        _devModeScreen->deleteLater(); // it may be inside its own onClose
        _devModeScreen = nullptr;
    }
    if (_state->_isLoading) {
        _stack->setCurrentWidget(_loading);
        return;
    }
    _showBoard();
}

void SoundboardPage::_showBoard()
{
    if (_board) {
        _board->rebuild();
        return;
    }
    _board
        = new DesktopSoundboard(AudioService::instance(), _audio, _state->_sounds, _state->_waveforms, this);
    if (!_globalShortcuts) {
        _globalShortcuts = new GlobalShortcuts(
            GlobalShortcuts::backendForDesktop(QGuiApplication::platformName()), _state->_sounds, this);
        _globalShortcuts->load();
    }
    _board->state()->setGlobalShortcuts(_globalShortcuts);
    _board->state()->setClipLevels(&ClipLevels::instance());
    if (!_midi)
        _midi = new MidiControl(_audio.midiBackends, this);
    _board->state()->setMidiControl(_midi);
    new DevModeKeyListener(_board, [this] { _state->enterDevMode(); });
    _stack->addWidget(_board);
    _stack->setCurrentWidget(_board);
    _board->setFocus();
    if (_switchServerOnWhenShown)
        switchRemoteControlOn();
}

void SoundboardPage::switchRemoteControlOn()
{
    _switchServerOnWhenShown = !_board;
    if (_board && !_board->remoteControl().serverRunning())
        _board->remoteControl()._toggleServer();
}

} // namespace blorp
