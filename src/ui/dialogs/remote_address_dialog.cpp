#include "ui/dialogs/remote_address_dialog.h"

#include "ui/widgets/colors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <qrencode.h>

#include <memory>

namespace blorp {

namespace {

constexpr int quietZone = 4; // modules of white around the code, as scanners expect
constexpr int shownModuleSize = 6; // pixels per module in the dialog
constexpr int bodyMargin = 24; // the dialog body's side margins

} // namespace

QImage RemoteAddressDialog::encode(const QString &text, int moduleSize)
{
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code)
        return {};
    const int modules = code->width + 2 * quietZone;
    QImage image(modules * moduleSize, modules * moduleSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (code->data[y * code->width + x] & 1) // bit 0: dark module
                painter.fillRect((x + quietZone) * moduleSize, (y + quietZone) * moduleSize, moduleSize,
                    moduleSize, Qt::black);
        }
    }
    return image;
}

RemoteAddressDialog::RemoteAddressDialog(const QString &url, const QStringList &otherUrls, QWidget *parent)
    : BoardDialog(tr("Open on your phone"), 360, 640, parent)
    , _url(url)
    , _qrCode(encode(url, shownModuleSize))
{
    auto *layout = bodyLayout();
    layout->addWidget(
        DialogText::label(tr("Scan the code with a phone on the same network, or type the address."), font(),
            Qt::AlignHCenter, body()));

    auto *code = new QLabel(body());
    code->setObjectName(QStringLiteral("qrCode"));
    code->setPixmap(QPixmap::fromImage(_qrCode));
    code->setAlignment(Qt::AlignCenter);
    layout->addWidget(code, 0, Qt::AlignHCenter);

    auto *address = DialogText::label(url, DialogText::heading(font()), Qt::AlignHCenter, body());
    address->setObjectName(QStringLiteral("addressText"));
    // One line, never broken after "http://": the heading size, or smaller where it would not fit.
    address->setWordWrap(false);
    QFont addressFont = address->font();
    const int room = width() - 2 - 2 * bodyMargin;
    while (addressFont.pixelSize() > 12 && QFontMetrics(addressFont).horizontalAdvance(url) > room)
        addressFont.setPixelSize(addressFont.pixelSize() - 1);
    address->setFont(addressFont);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette gold = address->palette();
    gold.setColor(QPalette::WindowText, QColor::fromRgba(Colors::gold));
    address->setPalette(gold);
    layout->addWidget(address);

    _copyButton = new QPushButton(tr("Copy address"), body());
    _copyButton->setObjectName(QStringLiteral("copyAddressButton"));
    _copyButton->setCursor(Qt::PointingHandCursor);
    _copyButton->setAutoDefault(false); // Enter closes the dialog
    connect(_copyButton, &QPushButton::clicked, this, &RemoteAddressDialog::_copyAddress);
    layout->addWidget(_copyButton, 0, Qt::AlignHCenter);

    if (!otherUrls.isEmpty()) {
        auto *others = DialogText::label(
            tr("Also reachable at:") + QLatin1Char('\n') + otherUrls.join(QLatin1Char('\n')),
            DialogText::small(font()), Qt::AlignHCenter, body());
        others->setObjectName(QStringLiteral("otherAddresses"));
        others->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(others);
    }
    fitHeight();
}

void RemoteAddressDialog::_copyAddress()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(_url);
    _copyButton->setText(tr("Copied"));
}

} // namespace blorp
