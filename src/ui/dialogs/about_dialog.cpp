#include "ui/dialogs/about_dialog.h"

#include "core/app_identity.h"
#include "core/version.h"
#include "ui/widgets/maker_info.h"
#include "ui/widgets/ui_resources.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace blorp {

namespace {

QLabel *text(const QString &content, const QFont &font, QWidget *parent)
{
    return DialogText::label(content, font, Qt::AlignHCenter, parent);
}

QPixmap roundedIcon(int size, qreal ratio)
{
    const QPixmap &icon = UiResources::appIcon();
    QPixmap rounded(QSize(size, size) * ratio);
    rounded.setDevicePixelRatio(ratio);
    rounded.fill(Qt::transparent);
    if (icon.isNull())
        return rounded;
    QPainter painter(&rounded);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
    painter.setClipPath(clip);
    painter.drawPixmap(QRect(0, 0, size, size), icon);
    return rounded;
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : BoardDialog(QStringLiteral("About"), dialogWidth, dialogMaxHeight, parent)
{
    QWidget *page = body();
    QVBoxLayout *layout = bodyLayout();
    QFont plain = font();
    plain.setPixelSize(14);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(14);
    titleRow->addStretch();
    auto *icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setPixmap(roundedIcon(56, devicePixelRatioF()));
    titleRow->addWidget(icon);
    QLabel *name = text(AppIdentity::name(), DialogText::heading(plain), page);
    name->setWordWrap(false);
    titleRow->addWidget(name);
    titleRow->addStretch();
    layout->addLayout(titleRow);
    layout->addSpacing(6);

    layout->addWidget(text(QStringLiteral("Version ") + Version::number(), plain, page));
    QLabel *copyright = text(MakerInfo::toQString(MakerInfo::copyrightLine), DialogText::small(plain), page);
    copyright->setStyleSheet(QStringLiteral("color: #B0B0B0;"));
    layout->addWidget(copyright);
    layout->addSpacing(6);
    layout->addWidget(text(
        QStringLiteral("A premium soundboard application for discerning fart enthusiasts."), plain, page));
    layout->addSpacing(6);
    layout->addWidget(DialogText::makerLink(MakerInfo::domain(), page), 0, Qt::AlignHCenter);
    fitHeight();
}

} // namespace blorp
