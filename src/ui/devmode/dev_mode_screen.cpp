#include "ui/devmode/dev_mode_screen.h"

#include "media/media_manager.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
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

// Runs one media operation to its end; the screen may be gone by then, and the result
// needs no handling because the operation reports it in its own dialogs.
QCoro::Task<void> runToEnd(std::function<QCoro::Task<bool>()> action)
{
    co_await action();
}

} // namespace

QPixmap DevModeScreen::glyph(Glyph glyph, const QColor &colour, int size, qreal devicePixelRatio)
{
    QImage image(QSize(size, size) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size * devicePixelRatio / 24.0, size * devicePixelRatio / 24.0);
    const QPen line(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const auto cutOut = [&p](auto draw) {
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        draw();
        p.restore();
    };

    switch (glyph) {
    case Glyph::DeveloperMode: {
        // A phone with "</>" on its screen.
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(5.5, 1.5, 13, 21), 2.5, 2.5);
        p.drawLine(QPointF(10.5, 4.5), QPointF(13.5, 4.5));
        p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{QPointF(10, 9.5), QPointF(8, 12), QPointF(10, 14.5)});
        p.drawPolyline(QPolygonF{QPointF(14, 9.5), QPointF(16, 12), QPointF(14, 14.5)});
        p.drawLine(QPointF(12.8, 9), QPointF(11.2, 15));
        p.drawLine(QPointF(10.5, 19.5), QPointF(13.5, 19.5));
        break;
    }
    case Glyph::Save: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        QPainterPath body;
        body.moveTo(5, 3);
        body.lineTo(17, 3);
        body.lineTo(21, 7);
        body.lineTo(21, 19);
        body.quadTo(21, 21, 19, 21);
        body.lineTo(5, 21);
        body.quadTo(3, 21, 3, 19);
        body.lineTo(3, 5);
        body.quadTo(3, 3, 5, 3);
        p.drawPath(body);
        cutOut([&p] {
            p.setBrush(Qt::black);
            p.drawRect(QRectF(6, 5.5, 9, 4));
            p.drawEllipse(QPointF(12, 15.5), 3, 3);
        });
        break;
    }
    case Glyph::FolderOpen: {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{
            QPointF(3, 19), QPointF(3, 5), QPointF(9, 5), QPointF(11, 7), QPointF(19, 7), QPointF(19, 10)});
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(QPolygonF{QPointF(6.5, 10.5), QPointF(23, 10.5), QPointF(19.5, 20), QPointF(3, 20)});
        break;
    }
    case Glyph::DeleteForever: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(9, 2, 6, 3), 1, 1);
        p.drawRoundedRect(QRectF(4, 4, 16, 2.5), 1, 1);
        QPainterPath bin;
        bin.moveTo(5.5, 8);
        bin.lineTo(18.5, 8);
        bin.lineTo(17.3, 20);
        bin.quadTo(17.1, 22, 15.2, 22);
        bin.lineTo(8.8, 22);
        bin.quadTo(6.9, 22, 6.7, 20);
        bin.closeSubpath();
        p.drawPath(bin);
        cutOut([&p] {
            p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(9.5, 12), QPointF(14.5, 18));
            p.drawLine(QPointF(14.5, 12), QPointF(9.5, 18));
        });
        break;
    }
    case Glyph::Exit: {
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF{QPointF(11, 3.5), QPointF(5, 3.5), QPointF(5, 20.5), QPointF(11, 20.5)});
        p.drawLine(QPointF(10, 12), QPointF(20.5, 12));
        p.drawPolyline(QPolygonF{QPointF(16.5, 8), QPointF(20.5, 12), QPointF(16.5, 16)});
        break;
    }
    case Glyph::Info: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        cutOut([&p] {
            p.setBrush(Qt::black);
            p.drawEllipse(QPointF(12, 7.5), 1.4, 1.4);
            p.drawRoundedRect(QRectF(10.8, 10.2, 2.4, 7.6), 0.6, 0.6);
        });
        break;
    }
    }
    p.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

DevModeScreen::DevModeScreen(
    std::function<void()> onClose, QWidget *parent, std::shared_ptr<MediaDialogs> dialogs)
    : QWidget(parent)
    , onClose(std::move(onClose))
    , _dialogs(std::move(dialogs))
{
    setObjectName(QStringLiteral("devModeScreen"));
    setWindowIcon(QIcon(QStringLiteral(":/assets/app_icon.png")));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(screenBackground));
    setPalette(palette);
    // Takes the keyboard so the shortcut works without a click first.
    setFocusPolicy(Qt::StrongFocus);

    const QColor seed = QColor::fromRgba(seedColour);
    const qreal dpr = devicePixelRatioF();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Top bar: title only, no back control.
    auto *topBar = new QWidget;
    topBar->setObjectName(QStringLiteral("topBar"));
    topBar->setFixedHeight(56);
    topBar->setAttribute(Qt::WA_StyledBackground);
    topBar->setStyleSheet(QStringLiteral("#topBar { background-color: %1; }").arg(css(seed)));
    auto *barLayout = new QHBoxLayout(topBar);
    barLayout->setContentsMargins(16, 0, 16, 0);
    barLayout->addWidget(
        textLabel(QStringLiteral("Dev Mode - Media Management"), 20, QFont::Medium, Qt::white));
    barLayout->addStretch();
    auto *barShadow = new QGraphicsDropShadowEffect(topBar);
    barShadow->setBlurRadius(8);
    barShadow->setOffset(0, 2);
    barShadow->setColor(QColor(0, 0, 0, 70));
    topBar->setGraphicsEffect(barShadow);

    // Body: one centred column that scrolls when the window is too low.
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

    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(16);
    columnLayout->addStretch();

    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("developerModeIcon"));
    icon->setPixmap(glyph(Glyph::DeveloperMode, seed, 80, dpr));
    icon->setAlignment(Qt::AlignCenter);
    columnLayout->addWidget(icon);

    QLabel *heading = textLabel(QStringLiteral("Media Management"), 24, QFont::Bold, seed);
    heading->setAlignment(Qt::AlignCenter);
    columnLayout->addWidget(heading);
    columnLayout->addSpacing(16);

    columnLayout->addWidget(_buildActionButton(QColor::fromRgba(saveColour), QStringLiteral("Export to ZIP"),
        Glyph::Save, QStringLiteral("Save Collection"),
        [this] { return MediaManager::saveMediaToZip(this, _dialogs); }));
    columnLayout->addWidget(_buildActionButton(QColor::fromRgba(loadColour),
        QStringLiteral("Import audio files from ZIP"), Glyph::FolderOpen, QStringLiteral("Load Collection"),
        [this] { return MediaManager::loadMediaFromZip(this, _dialogs); }));
    columnLayout->addWidget(_buildActionButton(QColor::fromRgba(deleteColour),
        QStringLiteral("Remove all current media files"), Glyph::DeleteForever,
        QStringLiteral("Delete All Media"), [this] { return MediaManager::deleteAllMedia(this, _dialogs); }));
    columnLayout->addSpacing(8);

    auto *exit = new QPushButton(QStringLiteral("Exit Dev Mode"));
    exit->setObjectName(QStringLiteral("exitButton"));
    exit->setCursor(Qt::PointingHandCursor);
    exit->setIcon(QIcon(glyph(Glyph::Exit, seed, 20, dpr)));
    exit->setIconSize(QSize(20, 20));
    exit->setMinimumHeight(48);
    exit->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 2px solid %1;"
                       " border-radius: 10px; font-size: 15px; font-weight: 600; padding: 0 16px; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:focus { border-color: %4; }")
            .arg(css(seed), css(QColor(91, 127, 166, 30)), css(QColor(91, 127, 166, 60)),
                css(seed.darker(140))));
    connect(exit, &QPushButton::clicked, this, &DevModeScreen::_requestClose);
    columnLayout->addWidget(exit);
    columnLayout->addSpacing(8);

    // Note box with an amber tint.
    auto *note = new QFrame;
    note->setObjectName(QStringLiteral("supportedNote"));
    QColor tint = QColor::fromRgba(amber);
    tint.setAlpha(64);
    QColor edge = QColor::fromRgba(amber);
    edge.setAlpha(180);
    note->setStyleSheet(
        QStringLiteral("#supportedNote { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(css(tint), css(edge)));
    auto *noteLayout = new QHBoxLayout(note);
    noteLayout->setContentsMargins(12, 10, 12, 10);
    noteLayout->setSpacing(8);
    auto *infoIcon = new QLabel;
    infoIcon->setPixmap(glyph(Glyph::Info, QColor::fromRgba(amberDark), 18, dpr));
    infoIcon->setStyleSheet(QStringLiteral("background: transparent;"));
    noteLayout->addWidget(infoIcon);
    noteLayout->addWidget(textLabel(QStringLiteral("Supported: WAV, AIFF, MP3, MP4, M4A"), 12, QFont::Normal,
                              QColor(0x4E, 0x34, 0x2E)),
        1);
    columnLayout->addWidget(note);
    columnLayout->addStretch();

    scroll->setWidget(page);
    root->addWidget(topBar);
    root->addWidget(scroll, 1);
    // The bar's shadow falls over the body.
    topBar->raise();
}

QPushButton *DevModeScreen::_buildActionButton(const QColor &colour, const QString &subtitle, Glyph icon,
    const QString &title, std::function<QCoro::Task<bool>()> action)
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
    auto *iconLabel = new QLabel;
    iconLabel->setPixmap(glyph(icon, Qt::white, 28, devicePixelRatioF()));
    iconLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    layout->addWidget(iconLabel);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(title, 17, QFont::Bold, Qt::white));
    texts->addWidget(textLabel(subtitle, 13, QFont::Normal, QColor(255, 255, 255, 225)));
    layout->addLayout(texts, 1);
    for (QLabel *label : button->findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setFixedHeight(qMax(76, layout->sizeHint().height()));

    // Raised: a soft shadow under the filled button.
    auto *shadow = new QGraphicsDropShadowEffect(button);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 90));
    button->setGraphicsEffect(shadow);

    // Always enabled: a running operation does not block another click.
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { runToEnd(action); });
    return button;
}

void DevModeScreen::_requestClose()
{
    // Queued, so that the owner may delete this screen from onClose.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (onClose)
                onClose();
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
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (event->key() == Qt::Key_L && modifiers.testFlag(Qt::ShiftModifier)
        && (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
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
