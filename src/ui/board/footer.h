#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace blorp {

class AboutDialog;
struct AudioControls;
class BoardRemoteControl;
class DesktopSoundboardState;
class FaceButton;
class GlobalShortcutsDialog;
class HelpDialog;
class RemoteAddressLabel;
class SpeakerControl;

// The bar at the bottom of the board: app icon (about), "?" (help), share icon (copies the
// maker's address), the remote-control server switch and the sound output on the left, the
// remote page's address while the server runs, and the link to the maker's site on the right.
// Every control keeps its place whatever the server does; below the width of one row the
// maker's line moves to a second row instead of running into the address.
class Footer : public QWidget
{
    Q_OBJECT

public:
    // The switch and the address follow `remote`; the share icon calls the state; the speaker
    // control and the call's indicator show `audio`, which must outlive the footer.
    Footer(DesktopSoundboardState *state, BoardRemoteControl *remote, const AudioControls &audio,
        QWidget *parent = nullptr);

    // Adds a control at the end of the left group (after the sound output), in the Tab order
    // there too; it keeps its place like the others.
    void addControl(QWidget *control);

    // Open the dialog modally over the board, built anew; it deletes itself when closed.
    HelpDialog *_showHelpDialog();
    AboutDialog *_showAboutDialog();
    // The global shortcuts' list (also Ctrl+G), built anew like the others.
    GlobalShortcutsDialog *_showGlobalShortcutsDialog();

    FaceButton *appIconButton() const { return _appIcon; }
    QLabel *helpMark() const { return _helpMark; }
    FaceButton *shareButton() const { return _share; }
    FaceButton *serverSwitch() const { return _switch; }
    FaceButton *globalShortcutsButton() const { return _globalShortcuts; }
    SpeakerControl *speakerControl() const { return _speaker; }
    RemoteAddressLabel *remoteAddress() const { return _address; }
    QLabel *link() const { return _link; }
    QString serverSwitchText() const;
    // True when everything fits on one row at `width`.
    bool fitsOneRow(int width) const;
    // The footer's height at `width` (one row or two).
    int heightAt(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _place();
    int _rowHeight() const;
    int _heightFor(int rows) const;
    int _controlsEnd() const;
    int _clubWidth() const;
    int _addressRoom() const;

    QPointer<DesktopSoundboardState> _state;
    QPointer<BoardRemoteControl> _remote;
    FaceButton *_appIcon = nullptr;
    QLabel *_helpMark = nullptr;
    FaceButton *_share = nullptr;
    FaceButton *_switch = nullptr;
    FaceButton *_globalShortcuts = nullptr;
    SpeakerControl *_speaker = nullptr;
    RemoteAddressLabel *_address = nullptr;
    QLabel *_join = nullptr;
    QLabel *_link = nullptr;
    // The left group, in order.
    QList<QWidget *> _controls;
    bool _shownRunning = false;
};

} // namespace blorp
