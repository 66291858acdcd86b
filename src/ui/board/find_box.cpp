#include "ui/board/find_box.h"

#include "core/catalogue/catalogue.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/widgets/colors.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace blorp {

namespace {

constexpr int boxWidth = 360;
constexpr int visibleRows = 8;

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
    column->addWidget(_query);
    column->addWidget(_matches);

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
    const QString wanted = text.trimmed();
    const SoundList &sounds = _state->sounds();
    for (qsizetype i = 0; i < sounds.size(); ++i) {
        if (!wanted.isEmpty() && !sounds[i].label.contains(wanted, Qt::CaseInsensitive))
            continue;
        const int page = int(i / Catalogue::pageSize) + 1;
        auto *item = new QListWidgetItem(QStringLiteral("%1  —  Page %2").arg(sounds[i].label).arg(page));
        item->setData(Qt::UserRole, qlonglong(i));
        _matches->addItem(item);
    }
    if (_matches->count() > 0)
        _matches->setCurrentRow(0);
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
    _state->play(index, DesktopSoundboardState::Trigger::Key);
}

void FindBox::_place()
{
    const QWidget *board = parentWidget();
    if (!board)
        return;
    const int rowHeight = qMax(1, _matches->sizeHintForRow(0));
    const int rows = qBound(1, _matches->count(), visibleRows);
    _matches->setFixedHeight(rows * rowHeight + 2 * _matches->frameWidth() + 4);
    const int width = qMin(boxWidth, board->width() - 16);
    const int height = qMin(sizeHint().height(), board->height() - 16);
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
