#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace blorp {

class AboutDialog;
class BoardRemoteControl;
class DesktopSoundboardState;
class FaceButton;
class GlobalShortcutsDialog;
class HelpDialog;
class RemoteAddressLabel;

// The bar at the bottom of the board: app icon (about), "?" (help), share icon (copies the
// maker's address), the remote-control server switch, and the link to the maker's site.
class Footer : public QWidget
{
    Q_OBJECT

public:
    // The switch and the address follow `remote`; the share icon calls the state.
    Footer(DesktopSoundboardState *state, BoardRemoteControl *remote, QWidget *parent = nullptr);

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
    RemoteAddressLabel *remoteAddress() const { return _address; }
    QLabel *link() const { return _link; }
    QString serverSwitchText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<DesktopSoundboardState> _state;
    QPointer<BoardRemoteControl> _remote;
    FaceButton *_appIcon = nullptr;
    QLabel *_helpMark = nullptr;
    FaceButton *_share = nullptr;
    FaceButton *_switch = nullptr;
    FaceButton *_globalShortcuts = nullptr;
    RemoteAddressLabel *_address = nullptr;
    QLabel *_link = nullptr;
    bool _shownRunning = false;
};

} // namespace blorp
