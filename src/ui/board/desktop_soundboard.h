#pragma once

#include "core/catalogue/sound_button.h"
#include "core/waveform/waveform_data.h"

#include <QWidget>

#include <chrono>
#include <memory>

class QLabel;
class QMenu;
class QStackedLayout;
class QTimer;

namespace blorp {

class AudioService;
struct AudioControls;
class BoardRemoteControl;
class DesktopSoundboardState;
class ClipTitleBar;
class FindBox;
class Footer;
class NowPlayingPanel;
class PageBar;

// The soundboard screen: one column of page bar, now-playing panel, title bar, clip matrix
// and footer over the board's state. It holds the keyboard focus and hands every key event
// to the state's key table. It owns the state and the remote control, which the footer is
// given; the remote control calls the state, and the state knows neither.
class DesktopSoundboard : public QWidget
{
    Q_OBJECT

public:
    // sounds and waveforms belong to the root page and must outlive the board, and so must
    // `audio`; the board plays through audioService.
    DesktopSoundboard(AudioService &audioService, const AudioControls &audio, const SoundList &sounds,
        const WaveformMap &waveforms, QWidget *parent = nullptr);
    ~DesktopSoundboard() override;

    DesktopSoundboardState *state() const { return _state.get(); }
    BoardRemoteControl &remoteControl() const { return *_remoteControl; }
    FindBox *findBox() const { return _findBox; }

    // The root page changed the catalogue or the waveforms: show them.
    void rebuild();

    // The menu of a clip's cell (right-click, or the Menu key on the selected cell), shown
    // at `globalPos` without waiting, or, given the cell, below it (above it where the screen
    // has no room below), never over its label; nullptr when the cell holds no clip.
    QMenu *showClipMenu(const SoundButton &clip, const QPoint &globalPos, const QWidget *cell = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void _update();
    static QPoint _menuPlaceBelow(const QWidget &cell, QSize menuSize);
    void _showNotification(const QString &text, std::chrono::milliseconds duration);
    void _placeNotification();
    void _shareHeight();

    std::unique_ptr<DesktopSoundboardState> _state;
    // Stops the server when the board goes (declared after the state: it goes first).
    std::unique_ptr<BoardRemoteControl> _remoteControl;
    PageBar *_pageBar = nullptr;
    NowPlayingPanel *_nowPlaying = nullptr;
    ClipTitleBar *_titleBar = nullptr;
    Footer *_footer = nullptr;
    QStackedLayout *_matrixArea = nullptr;
    QWidget *_matrix = nullptr;
    QLabel *_noSounds = nullptr;
    FindBox *_findBox = nullptr;
    QLabel *_notification = nullptr;
    QTimer *_notificationTimer = nullptr;
    bool _focusTaken = false;
};

} // namespace blorp
