#include "ui/dialogs/board_dialog.h"

#include "ui/widgets/clickable_label.h"
#include "ui/widgets/colors.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/maker_info.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace blorp {

namespace {

constexpr QRgb dialogBorder = 0xFF4A4A4A;
constexpr int screenInset = 40; // room kept between the dialog and the window's edges

QWidget *bar(QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(Colors::barBackground));
    widget->setPalette(palette);
    return widget;
}

} // namespace

BoardDialog::BoardDialog(const QString &title, int width, int maxHeight, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , _title(title)
    , _width(width)
    , _maxHeight(maxHeight)
{
    setModal(true);
    setWindowTitle(title);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(Colors::screenBackground));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    _header = bar(this);
    auto *headerLayout = new QHBoxLayout(_header);
    headerLayout->setContentsMargins(16, 10, 12, 10);
    auto *titleLabel = new QLabel(title, _header);
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    auto *close = new IconButton(QStringLiteral("close"), 22, _header);
    close->setObjectName(QStringLiteral("closeControl"));
    close->setToolTip(tr("Close"));
    close->setAccessibleName(tr("Close"));
    connect(close, &FaceButton::clicked, this, &QDialog::reject);
    _closeControl = close;
    headerLayout->addWidget(titleLabel);
    headerLayout->addStretch();
    headerLayout->addWidget(close);
    layout->addWidget(_header);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("bodyScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    _body = new QWidget(scroll);
    _body->setAutoFillBackground(false);
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(24, 20, 24, 20);
    _bodyLayout->setSpacing(10);
    scroll->setWidget(_body);
    layout->addWidget(scroll, 1);

    _footer = bar(this);
    auto *footerLayout = new QHBoxLayout(_footer);
    footerLayout->setContentsMargins(16, 8, 16, 8);
    auto *closeButton = new QPushButton(QStringLiteral("Close"), _footer);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    // Enter closes the dialog, as Escape does.
    closeButton->setDefault(true);
    showGoldFocusRing(closeButton);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    _closeButton = closeButton;
    footerLayout->addStretch();
    footerLayout->addWidget(closeButton);
    layout->addWidget(_footer);

    setFixedWidth(width);
}

void BoardDialog::fitHeight()
{
    // Called again when the content changed: the stretch below the content is added once.
    if (!_stretched) {
        _bodyLayout->addStretch();
        _stretched = true;
    }
    _bodyLayout->invalidate();
    const int bodyWidth = _width - 2;
    const int bodyHeight
        = _body->hasHeightForWidth() ? _body->heightForWidth(bodyWidth) : _body->sizeHint().height();
    int cap = _maxHeight;
    if (const QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
        window && window->isVisible())
        cap = qMin(cap, window->height() - screenInset);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        cap = qMin(cap, screen->availableGeometry().height() - screenInset);
    const int wanted = _header->sizeHint().height() + bodyHeight + _footer->sizeHint().height() + 2;
    const int minimum = _header->sizeHint().height() + _footer->sizeHint().height() + 60;
    setFixedHeight(qMax(minimum, qMin(wanted, cap)));
}

void BoardDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(Colors::screenBackground));
    painter.setPen(QColor::fromRgba(dialogBorder));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

namespace DialogText {

QLabel *label(const QString &content, const QFont &font, Qt::Alignment alignment, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

QFont heading(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(26);
    font.setBold(true);
    return font;
}

QFont subheading(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(16);
    font.setBold(true);
    return font;
}

QFont small(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(11);
    font.setItalic(true);
    return font;
}

QWidget *makerLink(const QString &text, QWidget *parent)
{
    auto *link = new ClickableLabel(text, parent);
    link->setObjectName(QStringLiteral("makerLink"));
    QFont font = link->font();
    font.setUnderline(true);
    font.setPixelSize(14);
    link->setFont(font);
    QPalette palette = link->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(Colors::gold));
    link->setPalette(palette);
    QObject::connect(link, &ClickableLabel::clicked, link, [] { MakerInfo::openMakerWebsite(); });
    return link;
}

} // namespace DialogText

} // namespace blorp
