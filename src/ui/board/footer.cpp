#include "ui/board/footer.h"

#include "core/audio/audio_controls.h"
#include "core/audio/audio_outputs.h"
#include "core/audio/call_microphone.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/call_microphone_indicator.h"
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

#include <QLabel>
#include <QPainter>
#include <QShortcut>

namespace blorp {

namespace {

constexpr int iconSize = 16;
constexpr int marginLeft = 12;
constexpr int marginRight = 14;
constexpr int marginVertical = 7;
constexpr int spacing = 14;
constexpr int rowGap = 4;
// The longest address the footer shows (IPv4), so that the room it takes does not depend on
// whether the server runs.
const QString widestAddress = QStringLiteral("http://255.255.255.255:8420/");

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

Footer::Footer(
    DesktopSoundboardState *state, BoardRemoteControl *remote, const AudioControls &audio, QWidget *parent)
    : QWidget(parent)
    , _state(state)
    , _remote(remote)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *appIcon = new IconButton(UiResources::appIcon(), 26, 6, this);
    appIcon->setObjectName(QStringLiteral("appIconButton"));
    appIcon->setToolTip(QStringLiteral("About"));
    appIcon->setAccessibleName(QStringLiteral("About"));
    connect(appIcon, &FaceButton::clicked, this, &Footer::_showAboutDialog);
    _appIcon = appIcon;

    auto *help = new ClickableLabel(QStringLiteral("?"), this);
    help->setObjectName(QStringLiteral("helpMark"));
    help->setToolTip(QStringLiteral("Quickstart Guide (F1)"));
    help->setAccessibleName(QStringLiteral("Help"));
    help->setAccessibleRole(QAccessible::Button);
    help->setAlignment(Qt::AlignCenter);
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

    _speaker = new SpeakerControl(audio.outputs, this);
    _speaker->setCallMicrophone(&audio.callMicrophone);

    _address = new RemoteAddressLabel(remote, this);

    _join = monospaceLabel(new QLabel(QStringLiteral("join the club... "), this), 0xFFFFFFFF, 13);
    auto *link = new ClickableLabel(MakerInfo::domain(), this);
    link->setObjectName(QStringLiteral("footerLink"));
    link->setToolTip(MakerInfo::url());
    monospaceLabel(link, Colors::gold, 13);
    QFont linkFont = link->font();
    linkFont.setUnderline(true);
    link->setFont(linkFont);
    connect(link, &ClickableLabel::clicked, this, [] { MakerInfo::openMakerWebsite(); });
    _link = link;

    _controls = {appIcon, help, share, shortcuts, _switch, _speaker};
    for (QWidget *control : std::as_const(_controls))
        control->setFocusPolicy(Qt::TabFocus);
    _address->setFocusPolicy(Qt::TabFocus);
    _link->setFocusPolicy(Qt::TabFocus);
    // Tab follows the places, left to right.
    QList<QWidget *> tabChain = _controls;
    tabChain << _address << _link;
    QWidget *previous = nullptr;
    for (QWidget *next : std::as_const(tabChain)) {
        if (previous)
            setTabOrder(previous, next);
        previous = next;
    }
    // Shows while the microphone for calls is on; not a control of its own (the speaker's menu is).
    auto *callIndicator = new CallMicrophoneIndicator(audio.callMicrophone, this);
    _controls.append(callIndicator);

    connect(remote, &BoardRemoteControl::changed, this, [this] {
        if (_remote && _remote->serverRunning() != _shownRunning) {
            _shownRunning = _remote->serverRunning();
            _switch->setToolTip(_shownRunning ? QStringLiteral("Remote control is on: click to stop it")
                                              : QStringLiteral("Remote control is off: click to start it"));
            _switch->update();
            QAccessible::State checked;
            checked.checked = true;
            _switch->notifyAccessibleState(checked);
        }
        _place(); // the address comes or goes in its own place
    });
    _switch->setToolTip(QStringLiteral("Remote control is off: click to start it"));

    // F1 (Cmd+? on a Mac) opens the guide as the "?" does; a shortcut, not a board key.
    auto *helpKey = new QShortcut(QKeySequence::HelpContents, this);
    helpKey->setContext(Qt::WindowShortcut);
    connect(helpKey, &QShortcut::activated, this, &Footer::_showHelpDialog);
    // Not a board key: G is not in the board's table, whatever modifiers it carries.
    auto *shortcutsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this);
    shortcutsKey->setContext(Qt::WindowShortcut);
    connect(shortcutsKey, &QShortcut::activated, this, &Footer::_showGlobalShortcutsDialog);
    setFixedHeight(_heightFor(1));
}

void Footer::addControl(QWidget *control)
{
    control->setParent(this);
    setTabOrder(_controls.last(), control);
    _controls.append(control);
    control->show();
    _place();
}

QString Footer::serverSwitchText() const
{
    return static_cast<ServerSwitch *>(_switch)->text();
}

int Footer::_rowHeight() const
{
    int height = 0;
    for (const QWidget *control : _controls)
        height = qMax(height, control->sizeHint().height());
    for (const QWidget *text : std::initializer_list<const QWidget *>{_address, _join, _link})
        height = qMax(height, text->sizeHint().height());
    return height;
}

int Footer::_heightFor(int rows) const
{
    return 2 * marginVertical + rows * _rowHeight() + (rows - 1) * rowGap;
}

int Footer::_controlsEnd() const
{
    int x = marginLeft;
    for (const QWidget *control : _controls)
        x += control->sizeHint().width() + spacing;
    return x - spacing;
}

int Footer::_clubWidth() const
{
    return _join->sizeHint().width() + _link->sizeHint().width();
}

int Footer::_addressRoom() const
{
    return QFontMetrics(_address->font()).horizontalAdvance(widestAddress) + 2;
}

bool Footer::fitsOneRow(int width) const
{
    return _controlsEnd() + spacing + _addressRoom() + spacing + _clubWidth() + marginRight <= width;
}

int Footer::heightAt(int width) const
{
    return _heightFor(fitsOneRow(width) ? 1 : 2);
}

QSize Footer::sizeHint() const
{
    return {_controlsEnd() + spacing + _addressRoom() + spacing + _clubWidth() + marginRight, _heightFor(1)};
}

QSize Footer::minimumSizeHint() const
{
    return {_controlsEnd() + marginRight, _heightFor(2)};
}

void Footer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _place();
}

void Footer::_place()
{
    // Everything has a place fixed by the width alone: the server coming on shows the address
    // in room kept for it, and moves nothing. When the width is short of one row, the maker's
    // line takes a second row (right-aligned, as on one row).
    const bool oneRow = fitsOneRow(width());
    const int wanted = heightAt(width());
    if (height() != wanted)
        setFixedHeight(wanted); // the places below depend on the rows, not on the height now
    const int rowHeight = _rowHeight();
    const auto rowTop = [rowHeight](int row) { return marginVertical + row * (rowHeight + rowGap); };
    const auto placeInRow = [&](QWidget *widget, int row, int x, int w) {
        const int h = widget->sizeHint().height();
        widget->setGeometry(x, rowTop(row) + (rowHeight - h) / 2, w, h);
    };

    int x = marginLeft;
    for (QWidget *control : std::as_const(_controls)) {
        const int w = control->sizeHint().width();
        placeInRow(control, 0, x, w);
        x += w + spacing;
    }

    const int usable = width() - marginLeft - marginRight;
    const int clubWidth = qMin(_clubWidth(), usable);
    const int joinWidth = qMin(_join->sizeHint().width(), clubWidth);
    const int clubLeft = width() - marginRight - clubWidth;
    const int clubRow = oneRow ? 0 : 1;
    placeInRow(_join, clubRow, clubLeft, joinWidth);
    placeInRow(_link, clubRow, clubLeft + joinWidth, clubWidth - joinWidth);

    const int addressRight = oneRow ? clubLeft - spacing : width() - marginRight;
    const int addressWidth = qMax(0, addressRight - x);
    _address->setRoom(addressWidth);
    placeInRow(_address, 0, x, qMin(addressWidth, _address->sizeHint().width()));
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
    auto *dialog = new GlobalShortcutsDialog(
        _state ? _state->globalShortcuts() : nullptr, window(), _state ? _state->midiControl() : nullptr);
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
