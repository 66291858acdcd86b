#pragma once

#include "ui/dialogs/board_dialog.h"

#include <QImage>
#include <QStringList>

class QLabel;
class QPushButton;

namespace blorp {

// Where phones should go: the remote page's address as a QR code to scan, the address
// in words with a button that copies it, and the machine's other usable addresses.
class RemoteAddressDialog : public BoardDialog
{
    Q_OBJECT

public:
    RemoteAddressDialog(const QString &url, const QStringList &otherUrls, QWidget *parent = nullptr);

    QString url() const { return _url; }
    // The code as drawn: dark modules on white with a four-module quiet zone.
    QImage qrCode() const { return _qrCode; }
    QPushButton *copyButton() const { return _copyButton; }

    // `text` as a QR code, `moduleSize` pixels per module; a null image when it cannot be encoded.
    static QImage encode(const QString &text, int moduleSize);

private:
    void _copyAddress();

    QString _url;
    QImage _qrCode;
    QPushButton *_copyButton = nullptr;
};

} // namespace blorp
