#include "ui/board/footer.h"

#include "core/audio/audio_outputs.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/remote_address_label.h"
#include "ui/board/speaker_control.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/global_shortcuts_dialog.h"
#include "ui/dialogs/help_dialog.h"
#include "ui/widgets/clickable_label.h"
#include "ui/widgets/colors.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/maker_info.h"
#include "ui/widgets/ui_resources.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>

namespace blorp {

namespace {

constexpr int iconSize = 16;

// A small box with the Wi-Fi icon and "Server ON" on green, or the crossed-out icon and
// "Server OFF" on grey; it shows only the remote control's _serverRunning.
class ServerSwitch : public FaceButton
{
public:
    ServerSwitch(BoardRemoteControl *remote, QWidget *parent)
        : FaceButton(parent)
        , _remote(remote)
    {
        setObjectName(QStringLiteral("serverSwitch"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    bool running() const { return _remote && _remote->serverRunning(); }

    // A switch: a check box to assistive technology, checked while the server runs.
    QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
    void addAccessibleState(QAccessible::State &state) const override
    {
        state.checkable = true;
        state.checked = running();
    }
    QString text() const { return running() ? QStringLiteral("Server ON") : QStringLiteral("Server OFF"); }

    QSize sizeHint() const override
    {
        // As wide as the wider label, so the switch does not jump when it flips.
        const QFontMetrics metrics(labelFont());
        const int textWidth = metrics.horizontalAdvance(QStringLiteral("Server OFF"));
        return {padding + iconSize + gap + textWidth + padding, 26};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(running() ? Colors::serverOn : Colors::serverOff));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
        const QString icon = running() ? QStringLiteral("wifi") : QStringLiteral("wifi_off");
        painter.drawPixmap(
            padding, (height() - iconSize) / 2, UiResources::icon(icon, iconSize, devicePixelRatioF()));
        painter.setPen(Qt::white);
        painter.setFont(labelFont());
        const QRect textArea = rect().adjusted(padding + iconSize + gap, 0, -padding, 0);
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int padding = 8;
    static constexpr int gap = 6;

    QFont labelFont() const
    {
        QFont font = this->font();
        font.setPixelSize(12);
        font.setBold(true);
        return font;
    }

    QPointer<BoardRemoteControl> _remote;
};

QLabel *monospaceLabel(QLabel *label, QRgb color, int pixelSize, bool bold = false)
{
    label->setTextFormat(Qt::PlainText);
    label->setFont(UiResources::monospaceFont(pixelSize, bold));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
    label->setPalette(palette);
    return label;
}

} // namespace

Footer::Footer(DesktopSoundboardState *state, BoardRemoteControl *remote, QWidget *parent)
    : QWidget(parent)
    , _state(state)
    , _remote(remote)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 7, 14, 7);
    layout->setSpacing(14);

    auto *appIcon = new IconButton(UiResources::appIcon(), 26, 6, this);
    appIcon->setObjectName(QStringLiteral("appIconButton"));
    appIcon->setToolTip(QStringLiteral("About"));
    appIcon->setAccessibleName(QStringLiteral("About"));
    connect(appIcon, &FaceButton::clicked, this, &Footer::_showAboutDialog);
    _appIcon = appIcon;

    auto *help = new ClickableLabel(QStringLiteral("?"), this);
    help->setObjectName(QStringLiteral("helpMark"));
    help->setToolTip(QStringLiteral("Quickstart Guide"));
    help->setAccessibleName(QStringLiteral("Help"));
    help->setAccessibleRole(QAccessible::Button);
    monospaceLabel(help, 0xFFFFFFFF, 20, true);
    connect(help, &ClickableLabel::clicked, this, &Footer::_showHelpDialog);
    _helpMark = help;

    auto *share = new IconButton(QStringLiteral("share"), 20, this);
    share->setObjectName(QStringLiteral("shareButton"));
    share->setToolTip(QStringLiteral("Copy link"));
    share->setAccessibleName(QStringLiteral("Share"));
    share->setAccessibleDescription(QStringLiteral("Copies the web address"));
    connect(share, &FaceButton::clicked, this, [this] {
        if (_state)
            _state->_copyLinkToClipboard();
    });
    _share = share;

    _switch = new ServerSwitch(remote, this);
    _switch->setAccessibleName(QStringLiteral("Server"));
    _switch->setAccessibleDescription(
        QStringLiteral("Remote control on port %1").arg(BoardRemoteControl::port));
    connect(_switch, &FaceButton::clicked, this, [this] {
        if (_remote)
            _remote->_toggleServer(); // runs on by itself; the switch follows _serverRunning
    });

    auto *shortcuts = new IconButton(QStringLiteral("keyboard"), 20, this);
    shortcuts->setObjectName(QStringLiteral("globalShortcutsButton"));
    shortcuts->setToolTip(QStringLiteral("Global shortcuts (Ctrl+G)"));
    shortcuts->setAccessibleName(QStringLiteral("Global shortcuts"));
    connect(shortcuts, &FaceButton::clicked, this, &Footer::_showGlobalShortcutsDialog);
    _globalShortcuts = shortcuts;

    _address = new RemoteAddressLabel(remote, this);

    auto *join = monospaceLabel(new QLabel(QStringLiteral("join the club... "), this), 0xFFFFFFFF, 13);
    auto *link = new ClickableLabel(MakerInfo::domain(), this);
    link->setObjectName(QStringLiteral("footerLink"));
    monospaceLabel(link, Colors::gold, 13);
    QFont linkFont = link->font();
    linkFont.setUnderline(true);
    link->setFont(linkFont);
    connect(link, &ClickableLabel::clicked, this, [] { MakerInfo::openMakerWebsite(); });
    _link = link;

    layout->addWidget(appIcon);
    layout->addWidget(help);
    layout->addWidget(share);
    layout->addWidget(shortcuts);
    layout->addWidget(_switch);
    layout->addWidget(_address);
    layout->addWidget(new SpeakerControl(AudioOutputs::instance(), this));
    layout->addStretch();
    // "join the club... " runs straight into the link.
    auto *club = new QHBoxLayout;
    club->setSpacing(0);
    club->addWidget(join);
    club->addWidget(link);
    layout->addLayout(club);

    connect(remote, &BoardRemoteControl::changed, this, [this] {
        if (_remote && _remote->serverRunning() != _shownRunning) {
            _shownRunning = _remote->serverRunning();
            _switch->update();
            QAccessible::State checked;
            checked.checked = true;
            _switch->notifyAccessibleState(checked);
        }
    });

    // F1 (Cmd+? on a Mac) opens the guide as the "?" does; a shortcut, not a board key.
    auto *helpKey = new QShortcut(QKeySequence::HelpContents, this);
    helpKey->setContext(Qt::WindowShortcut);
    connect(helpKey, &QShortcut::activated, this, &Footer::_showHelpDialog);
    // Not a board key: G is not in the board's table, whatever modifiers it carries.
    auto *shortcutsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this);
    shortcutsKey->setContext(Qt::WindowShortcut);
    connect(shortcutsKey, &QShortcut::activated, this, &Footer::_showGlobalShortcutsDialog);
}

QString Footer::serverSwitchText() const
{
    return static_cast<ServerSwitch *>(_switch)->text();
}

HelpDialog *Footer::_showHelpDialog()
{
    auto *dialog = new HelpDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

AboutDialog *Footer::_showAboutDialog()
{
    auto *dialog = new AboutDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

GlobalShortcutsDialog *Footer::_showGlobalShortcutsDialog()
{
    auto *dialog = new GlobalShortcutsDialog(_state ? _state->globalShortcuts() : nullptr, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

void Footer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(Colors::barBackground));
}

} // namespace blorp
