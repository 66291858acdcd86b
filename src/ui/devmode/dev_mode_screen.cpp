#include "ui/devmode/dev_mode_screen.h"

#include "media/media_manager.h"
#include "ui/devmode/dev_mode_key_listener.h"
#include "ui/devmode/media_prompts_qt.h"
#include "ui/widgets/ui_resources.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace blorp {

namespace {

constexpr QRgb seedColour = 0xFF5B7FA6;
constexpr QRgb screenBackground = 0xFFBBBBBB;
constexpr QRgb saveColour = 0xFF4CAF50;
constexpr QRgb loadColour = 0xFF2196F3;
constexpr QRgb deleteColour = 0xFFF44336;
constexpr QRgb amber = 0xFFFFC107;
constexpr QRgb amberDark = 0xFFFF8F00;
constexpr QRgb noteText = 0xFF4E342E;
constexpr int columnWidth = 420;

QString css(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF(), 0, 'f', 3);
}

QLabel *textLabel(const QString &text, int pixelSize, QFont::Weight weight, const QColor &colour)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(colour)));
    return label;
}

QLabel *iconLabel(const QString &name, const QColor &colour, int size, qreal devicePixelRatio)
{
    auto *label = new QLabel;
    label->setPixmap(UiResources::icon(name, size, devicePixelRatio, colour));
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

void addShadow(QWidget *widget, int blur, int offset, int alpha)
{
    auto *shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, offset);
    shadow->setColor(QColor(0, 0, 0, alpha));
    widget->setGraphicsEffect(shadow);
}

// Runs one media operation to its end; the screen may be gone by then, and the result
// needs no handling because the operation reports it in its own dialogs.
QCoro::Task<void> runToEnd(std::function<QCoro::Task<bool>()> action)
{
    co_await action();
}

} // namespace

DevModeScreen::DevModeScreen(
    std::function<void()> closeAction, QWidget *parent, std::shared_ptr<MediaPrompts> prompts)
    : QWidget(parent)
    , _onClose(std::move(closeAction))
    , _prompts(prompts ? std::move(prompts) : std::make_shared<QtMediaPrompts>(this))
{
    build();
}

void DevModeScreen::build()
{
    setObjectName(QStringLiteral("devModeScreen"));
    setWindowIcon(QIcon(UiResources::appIcon()));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(screenBackground));
    setPalette(palette);
    // Takes the keyboard so the shortcut works without a click first.
    setFocusPolicy(Qt::StrongFocus);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    QWidget *topBar = _buildTopBar();
    root->addWidget(topBar);
    root->addWidget(_buildBody(), 1);
    // The bar's shadow falls over the body.
    topBar->raise();
}

QWidget *DevModeScreen::_buildTopBar()
{
    // Title only, no back control.
    auto *topBar = new QWidget;
    topBar->setObjectName(QStringLiteral("topBar"));
    topBar->setFixedHeight(56);
    topBar->setAttribute(Qt::WA_StyledBackground);
    topBar->setStyleSheet(
        QStringLiteral("#topBar { background-color: %1; }").arg(css(QColor::fromRgba(seedColour))));
    auto *layout = new QHBoxLayout(topBar);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(textLabel(QStringLiteral("Dev Mode - Media Management"), 20, QFont::Medium, Qt::white));
    layout->addStretch();
    addShadow(topBar, 8, 2, 70);
    return topBar;
}

QWidget *DevModeScreen::_buildBody()
{
    // One centred column that scrolls when the window is too low.
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));

    auto *page = new QWidget;
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(24, 32, 24, 32);
    auto *column = new QWidget;
    column->setMaximumWidth(columnWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pageLayout->addStretch(1);
    pageLayout->addWidget(column, 100);
    pageLayout->addStretch(1);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addStretch();
    layout->addWidget(_buildHeading());
    layout->addSpacing(16);
    layout->addWidget(_buildActionButton(QColor::fromRgba(saveColour), QStringLiteral("Export to ZIP"),
        QStringLiteral("save"), QStringLiteral("Save Collection"),
        [this] { return MediaManager::saveMediaToZip(this, _prompts); }));
    layout->addWidget(
        _buildActionButton(QColor::fromRgba(loadColour), QStringLiteral("Import audio files from ZIP"),
            QStringLiteral("folder_open"), QStringLiteral("Load Collection"),
            [this] { return MediaManager::loadMediaFromZip(this, _prompts); }));
    layout->addWidget(_buildActionButton(QColor::fromRgba(deleteColour),
        QStringLiteral("Remove all current media files"), QStringLiteral("delete_forever"),
        QStringLiteral("Delete All Media"), [this] { return MediaManager::deleteAllMedia(this, _prompts); }));
    layout->addSpacing(8);
    layout->addWidget(_buildExitButton());
    layout->addSpacing(8);
    layout->addWidget(_buildNote());
    layout->addStretch();

    scroll->setWidget(page);
    return scroll;
}

QWidget *DevModeScreen::_buildHeading()
{
    const QColor seed = QColor::fromRgba(seedColour);
    auto *heading = new QWidget;
    auto *layout = new QVBoxLayout(heading);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    QLabel *icon = iconLabel(QStringLiteral("developer_mode"), seed, 80, devicePixelRatioF());
    icon->setObjectName(QStringLiteral("developerModeIcon"));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    QLabel *title = textLabel(QStringLiteral("Media Management"), 24, QFont::Bold, seed);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    return heading;
}

QPushButton *DevModeScreen::_buildActionButton(const QColor &colour, const QString &subtitle,
    const QString &icon, const QString &title, std::function<QCoro::Task<bool>()> action)
{
    auto *button = new QPushButton;
    button->setAccessibleName(title);
    button->setAccessibleDescription(subtitle);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border: none; border-radius: 10px; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:pressed { background-color: %3; }"
                       "QPushButton:focus { border: 2px solid rgba(255, 255, 255, 0.85); }")
            .arg(css(colour), css(colour.lighter(108)), css(colour.darker(115))));

    auto *layout = new QHBoxLayout(button);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->setSpacing(16);
    layout->addWidget(iconLabel(icon, Qt::white, 28, devicePixelRatioF()));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(title, 17, QFont::Bold, Qt::white));
    texts->addWidget(textLabel(subtitle, 13, QFont::Normal, QColor(255, 255, 255, 225)));
    layout->addLayout(texts, 1);
    for (QLabel *label : button->findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setFixedHeight(qMax(76, layout->sizeHint().height()));
    // Raised: a soft shadow under the filled button.
    addShadow(button, 10, 3, 90);

    // Always enabled; the media manager ignores a press while another operation runs.
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { runToEnd(action); });
    return button;
}

QPushButton *DevModeScreen::_buildExitButton()
{
    const QColor seed = QColor::fromRgba(seedColour);
    auto *exit = new QPushButton(QStringLiteral("Exit Dev Mode"));
    exit->setObjectName(QStringLiteral("exitButton"));
    exit->setCursor(Qt::PointingHandCursor);
    exit->setIcon(QIcon(UiResources::icon(QStringLiteral("exit"), 20, devicePixelRatioF(), seed)));
    exit->setIconSize(QSize(20, 20));
    exit->setMinimumHeight(48);
    QColor hover = seed;
    hover.setAlpha(30);
    QColor pressed = seed;
    pressed.setAlpha(60);
    exit->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 2px solid %1;"
                       " border-radius: 10px; font-size: 15px; font-weight: 600; padding: 0 16px; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:focus { border-color: %4; }")
            .arg(css(seed), css(hover), css(pressed), css(seed.darker(140))));
    connect(exit, &QPushButton::clicked, this, &DevModeScreen::_requestClose);
    return exit;
}

QWidget *DevModeScreen::_buildNote()
{
    // A box with an amber tint.
    auto *note = new QFrame;
    note->setObjectName(QStringLiteral("supportedNote"));
    QColor tint = QColor::fromRgba(amber);
    tint.setAlpha(64);
    QColor edge = QColor::fromRgba(amber);
    edge.setAlpha(180);
    note->setStyleSheet(
        QStringLiteral("#supportedNote { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(css(tint), css(edge)));
    auto *layout = new QHBoxLayout(note);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    layout->addWidget(
        iconLabel(QStringLiteral("info"), QColor::fromRgba(amberDark), 18, devicePixelRatioF()));
    layout->addWidget(textLabel(QStringLiteral("Supported: WAV, AIFF, MP3, MP4, M4A"), 12, QFont::Normal,
                          QColor::fromRgba(noteText)),
        1);
    return note;
}

void DevModeScreen::_requestClose()
{
    // Queued, so that the owner may delete this screen from _onClose.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A copy: the owner may delete this screen, and the stored callback with it,
            // while the callback runs.
            const std::function<void()> close = _onClose;
            if (close)
                close();
        },
        Qt::QueuedConnection);
}

void DevModeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void DevModeScreen::keyPressEvent(QKeyEvent *event)
{
    if (DevModeKeyListener::isDevModeCombination(event->key(), event->modifiers())) {
        event->accept();
        // A held combination (its repeats) would otherwise leave again and again; the board
        // that opened this screen with the same keys must not see it closed at once.
        if (!event->isAutoRepeat())
            _requestClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace blorp
