#include "ui/dialogs/help_dialog.h"

#include "core/app_identity.h"
#include "core/catalogue/catalogue.h"
#include "ui/widgets/maker_info.h"

#include <QLabel>
#include <QVBoxLayout>

namespace blorp {

namespace {

QLabel *text(const QString &content, const QFont &font, QWidget *parent)
{
    return DialogText::label(content, font, Qt::AlignLeft, parent);
}

} // namespace

HelpDialog::HelpDialog(QWidget *parent)
    : BoardDialog(QStringLiteral("Quickstart Guide"), dialogWidth, dialogMaxHeight, parent)
{
    QWidget *page = body();
    QVBoxLayout *layout = bodyLayout();
    QFont plain = font();
    plain.setPixelSize(14);

    layout->addWidget(text(AppIdentity::name(), DialogText::heading(plain), page));
    QLabel *copyright = text(MakerInfo::toQString(MakerInfo::copyrightLine), DialogText::small(plain), page);
    copyright->setStyleSheet(QStringLiteral("color: #B0B0B0;"));
    layout->addWidget(copyright);
    layout->addSpacing(8);
    layout->addWidget(text(QStringLiteral("How to use:"), DialogText::subheading(plain), page));
    QLabel *usage = text(usageText(), plain, page);
    usage->setObjectName(QStringLiteral("usageText"));
    layout->addWidget(usage);
    layout->addSpacing(8);
    layout->addWidget(text(QStringLiteral("KEYBOARD COMMANDS"), DialogText::subheading(plain), page));
    auto *commands = new QVBoxLayout;
    commands->setSpacing(4);
    for (const QString &command : keyboardCommands())
        commands->addWidget(text(command, plain, page));
    layout->addLayout(commands);
    layout->addSpacing(8);
    layout->addWidget(DialogText::makerLink(linkText(), page), 0, Qt::AlignLeft);
    fitHeight();
}

QString HelpDialog::usageText()
{
    return QStringList{
        QStringLiteral("• Navigate the fart-page by clicking on a 'page' button"),
        QStringLiteral("• Push a fart button to hear a sweet sweet fart (sound up!)"),
        QStringLiteral("• Random button (upper right hand corner) plays a random fart"),
        QStringLiteral(
            "• Replay last fart button (directly to left of random button) plays the last played fart."),
    }
        .join(QLatin1Char('\n'));
}

QStringList HelpDialog::keyboardCommands()
{
    QStringList pageKeys;
    for (int page = 1; page <= Catalogue::boardPages; ++page)
        pageKeys << QString::number(page);
    return {
        QStringLiteral("Number keys (%1) - navigate to the corresponding fartpage")
            .arg(pageKeys.join(QLatin1Char(' '))),
        QStringLiteral("Up, Down, Left, Right - Use keyboard to navigate to the desired fart"),
        QStringLiteral("space - launches selected fart"),
        QStringLiteral("return - plays last played fart"),
        QStringLiteral("R - plays random fart"),
        QStringLiteral("ESC - stops playing fart immediately"),
    };
}

QString HelpDialog::linkText()
{
    return MakerInfo::url() + QStringLiteral(" for more info. Enjoy!");
}

} // namespace blorp
