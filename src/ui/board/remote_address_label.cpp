#include "ui/board/remote_address_label.h"

#include "remote/lan_address.h"
#include "ui/board/board_remote_control.h"
#include "ui/dialogs/remote_address_dialog.h"
#include "ui/widgets/colors.h"
#include "ui/widgets/ui_resources.h"

namespace blorp {

RemoteAddressLabel::RemoteAddressLabel(BoardRemoteControl *remote, QWidget *parent)
    : ClickableLabel(QString(), parent)
    , _remote(remote)
{
    setObjectName(QStringLiteral("remoteAddress"));
    setTextFormat(Qt::PlainText);
    setToolTip(tr("Open this address on a phone: click for a QR code"));
    setFont(UiResources::monospaceFont(13, true));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(Colors::serverOn));
    setPalette(palette);
    setVisible(false);
    connect(this, &ClickableLabel::clicked, this, &RemoteAddressLabel::showDialog);
    connect(remote, &BoardRemoteControl::changed, this, &RemoteAddressLabel::_update);
    _update();
}

void RemoteAddressLabel::_update()
{
    const bool running = _remote && _remote->serverRunning();
    if (running == _shown)
        return;
    _shown = running;
    if (running) {
        const LanAddress::Choice choice = LanAddress::current();
        _url = LanAddress::url(choice.primary, port);
        _otherUrls.clear();
        for (const QString &address : choice.others)
            _otherUrls << LanAddress::url(address, port);
        setToolTip(_url + QStringLiteral(": open it on a phone, or click for a QR code"));
        _showText();
    }
    setVisible(running);
}

void RemoteAddressLabel::setRoom(int width)
{
    if (width == _room)
        return;
    _room = width;
    _showText();
}

void RemoteAddressLabel::_showText()
{
    const QFontMetrics metrics(font());
    setText(_room < 0 || metrics.horizontalAdvance(_url) <= _room
            ? _url
            : metrics.elidedText(_url, Qt::ElideMiddle, _room));
}

RemoteAddressDialog *RemoteAddressLabel::showDialog()
{
    if (!_shown)
        return nullptr;
    auto *dialog = new RemoteAddressDialog(_url, _otherUrls, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

} // namespace blorp
