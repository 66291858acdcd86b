#pragma once

#include "ui/board/board_remote_control.h"
#include "ui/widgets/clickable_label.h"

#include <QPointer>
#include <QStringList>

namespace blorp {

class BoardRemoteControl;
class RemoteAddressDialog;

// The footer's "where phones go" text: the remote page's address while the server runs,
// hidden otherwise. A click opens the dialog with the address as a QR code.
class RemoteAddressLabel : public ClickableLabel
{
    Q_OBJECT

public:
    static constexpr int port = BoardRemoteControl::port;

    explicit RemoteAddressLabel(BoardRemoteControl *remote, QWidget *parent = nullptr);

    QString url() const { return _url; }
    // The width the footer has for it: a longer address is shown shortened in the middle
    // (the whole one is in the tooltip and the dialog).
    void setRoom(int width);
    // Opens the dialog modally over the board; it deletes itself when closed.
    RemoteAddressDialog *showDialog();

private:
    // Follows the remote control: shown with the server; the address is looked up as it comes on.
    void _update();

    QPointer<BoardRemoteControl> _remote;
    void _showText();

    bool _shown = false;
    int _room = -1;
    QString _url;
    QStringList _otherUrls;
};

} // namespace blorp
