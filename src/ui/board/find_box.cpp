#include "ui/board/find_box.h"

#include "core/catalogue/catalogue.h"
#include "core/catalogue/label_match.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/widgets/colors.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace blorp {

namespace {

constexpr int boxWidth = 360;
constexpr int visibleRows = 8;
constexpr int rowTextSize = 14;

} // namespace

FindBox::FindBox(DesktopSoundboardState *state, QWidget *parent)
    : QFrame(parent)
    , _state(state)
{
    setObjectName(QStringLiteral("findBox"));
    setAccessibleName(QStringLiteral("Find a clip"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(Colors::barBackground));
    setPalette(palette);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    _query = new QLineEdit(this);
    _query->setObjectName(QStringLiteral("findQuery"));
    _query->setPlaceholderText(QStringLiteral("Find a clip"));
    _query->setAccessibleName(QStringLiteral("Find a clip"));
    _query->setClearButtonEnabled(true);
    _matches = new QListWidget(this);
    _matches->setObjectName(QStringLiteral("findMatches"));
    _matches->setAccessibleName(QStringLiteral("Matching clips"));
    _matches->setFocusPolicy(Qt::NoFocus); // the query keeps the keys; the arrows choose here
    _matches->setUniformItemSizes(true);
    // The board's look: its dark panel, white text in the clip labels' weight, the chosen row
    // in the clip face's brown; scrolling goes by whole rows, so the last one shown is whole.
    _matches->setFrameShape(QFrame::NoFrame);
    _matches->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    _matches->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _matches->setTextElideMode(Qt::ElideMiddle);
    QFont listFont = font();
    listFont.setPixelSize(rowTextSize);
    listFont.setWeight(QFont::DemiBold);
    _matches->setFont(listFont);
    QPalette listPalette = _matches->palette();
    listPalette.setColor(QPalette::Base, QColor::fromRgba(Colors::panelBackground));
    listPalette.setColor(QPalette::Text, Qt::white);
    listPalette.setColor(QPalette::Highlight, QColor::fromRgba(Colors::clipTop));
    listPalette.setColor(QPalette::HighlightedText, Qt::white);
    _matches->setPalette(listPalette);
    _none = new QLabel(QStringLiteral("No clip matches."), this);
    _none->setObjectName(QStringLiteral("findNone"));
    _none->setFont(listFont);
    _none->setAlignment(Qt::AlignCenter);
    _none->setMinimumHeight(2 * QFontMetrics(listFont).height());
    QPalette nonePalette = _none->palette();
    nonePalette.setColor(QPalette::WindowText, QColor(0xB0, 0xB0, 0xB0));
    _none->setPalette(nonePalette);
    _none->hide();
    column->addWidget(_query);
    column->addWidget(_matches);
    column->addWidget(_none);

    connect(_query, &QLineEdit::textChanged, this, &FindBox::_filter);
    connect(_matches, &QListWidget::itemActivated, this, [this] { _playChosen(); });
    _query->installEventFilter(this);
    hide();
}

void FindBox::open()
{
    _query->clear();
    _filter(QString());
    _place();
    show();
    raise();
    _query->setFocus(Qt::ShortcutFocusReason);
}

void FindBox::close()
{
    hide();
    if (QWidget *board = parentWidget())
        board->setFocus(Qt::OtherFocusReason);
}

void FindBox::_filter(const QString &text)
{
    _matches->clear();
    if (!_state)
        return;
    const SoundList &sounds = _state->sounds();
    for (qsizetype i = 0; i < sounds.size(); ++i) {
        if (!LabelMatch::matches(sounds[i].label, text))
            continue;
        const int page = int(i / Catalogue::pageSize) + 1;
        auto *item = new QListWidgetItem(QStringLiteral("%1  —  Page %2").arg(sounds[i].label).arg(page));
        item->setData(Qt::UserRole, qlonglong(i));
        _matches->addItem(item);
    }
    if (_matches->count() > 0)
        _matches->setCurrentRow(0);
    const bool none = _matches->count() == 0 && !LabelMatch::folded(text).isEmpty();
    _matches->setVisible(!none && _matches->count() > 0);
    _none->setVisible(none);
    _place();
}

void FindBox::_move(int step)
{
    const int count = _matches->count();
    if (count == 0)
        return;
    const int row = qBound(0, _matches->currentRow() + step, count - 1);
    _matches->setCurrentRow(row);
}

void FindBox::_playChosen()
{
    QListWidgetItem *item = _matches->currentItem();
    if (!item || !_state)
        return;
    const qsizetype index = item->data(Qt::UserRole).toLongLong();
    close();
    // Its page is shown, so the user sees the clip's cell light up; a page without a page
    // button (past the seventh) stays unshown, as a remote play of it would.
    if (const int page = int(index / Catalogue::pageSize); page < Catalogue::boardPages)
        _state->showPage(page);
    _state->play(index, DesktopSoundboardState::Trigger::Key);
}

void FindBox::_place()
{
    const QWidget *board = parentWidget();
    if (!board)
        return;
    const int rowHeight = qMax(1, _matches->sizeHintForRow(0));
    // Whole rows only: as many as the board has room for, at most visibleRows.
    const int listFrame = 2 * _matches->frameWidth();
    const auto heightWith = [this, listFrame, rowHeight](int rows) {
        _matches->setFixedHeight(listFrame + rows * rowHeight);
        layout()->invalidate();
        return sizeHint().height();
    };
    const int room = board->height() - 16 - heightWith(1);
    const int rows = qBound(1, qMin(_matches->count(), 1 + qMax(0, room) / rowHeight), visibleRows);
    const int width = qMin(boxWidth, board->width() - 16);
    const int height = qMin(heightWith(rows), board->height() - 16);
    setGeometry((board->width() - width) / 2, 8, width, height);
}

void FindBox::keyPressEvent(QKeyEvent *event)
{
    event->accept();
}

bool FindBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _query || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    // These would otherwise go on to the board and act as its keys.
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        _playChosen();
        return true;
    case Qt::Key_Down:
        _move(1);
        return true;
    case Qt::Key_Up:
        _move(-1);
        return true;
    case Qt::Key_PageDown:
        _move(visibleRows);
        return true;
    case Qt::Key_PageUp:
        _move(-visibleRows);
        return true;
    default:
        return QFrame::eventFilter(watched, event);
    }
}

} // namespace blorp
