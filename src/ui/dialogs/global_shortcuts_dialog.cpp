#include "ui/dialogs/global_shortcuts_dialog.h"

#include "core/midi/midi_control.h"
#include "shortcuts/global_shortcuts.h"
#include "ui/dialogs/key_recorder_dialog.h"
#include "ui/dialogs/midi_learn_dialog.h"
#include "ui/widgets/focus_ring.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace blorp {

namespace {

constexpr int nameWidth = 130;

// The width that fits the widest of `texts` on `button`.
int widestFor(QPushButton *button, const QStringList &texts)
{
    const QString shown = button->text();
    int widest = 0;
    for (const QString &text : texts) {
        button->setText(text);
        widest = qMax(widest, button->sizeHint().width());
    }
    button->setText(shown);
    return widest;
}

const QStringList boardActions{
    ShortcutTable::stopAction, ShortcutTable::randomAction, ShortcutTable::replayAction};

// The keys column already names the combination: the desktop's trigger is added only where
// it reports something else (a portal that changed or renamed it).
QString describe(const ShortcutStatus &status, const QString &keysText)
{
    switch (status.state) {
    case ShortcutStatus::State::Pending:
        return QStringLiteral("Waiting for the desktop…");
    case ShortcutStatus::State::Active:
        return status.trigger.isEmpty() || status.trigger == keysText
            ? QStringLiteral("Works everywhere")
            : QStringLiteral("Works everywhere: %1").arg(status.trigger);
    case ShortcutStatus::State::Taken:
    case ShortcutStatus::State::Failed:
        return status.message;
    }
    return {};
}

} // namespace

GlobalShortcutsDialog::GlobalShortcutsDialog(GlobalShortcuts *shortcuts, QWidget *parent, MidiControl *midi)
    : BoardDialog(QStringLiteral("Global shortcuts"), dialogWidth, dialogMaxHeight, parent)
    , _shortcuts(shortcuts)
    , _midi(midi)
{
    setObjectName(QStringLiteral("globalShortcutsDialog"));
    QWidget *page = body();
    QVBoxLayout *layout = bodyLayout();
    QFont plain = font();
    plain.setPixelSize(14);

    if (!_shortcuts || !_shortcuts->isAvailable()) {
        _unavailable
            = DialogText::label(_shortcuts ? _shortcuts->unavailableReason()
                                           : QStringLiteral("Global shortcuts are not available here."),
                plain, Qt::AlignLeft, page);
        _unavailable->setObjectName(QStringLiteral("unavailable"));
        layout->addWidget(_unavailable);
        if (_midi) {
            // MIDI does not need the desktop's shortcuts: its buttons stay.
            _table = new QWidget(page);
            _rows = new QGridLayout(_table);
            _rows->setContentsMargins(0, 8, 0, 0);
            int row = 0;
            for (const QString &action : boardActions) {
                auto *name = new QLabel(ShortcutTable::actionLabel(action, {}), _table);
                name->setStyleSheet(QStringLiteral("color: white;"));
                _rows->addWidget(name, row, 0);
                _addMidiButton(action, name->text(), row++, 1);
            }
            _rows->setColumnStretch(0, 1);
            layout->addWidget(_table);
        }
        fitHeight();
        return;
    }

    layout->addWidget(
        DialogText::label(QStringLiteral("These keys play and stop clips while other programs have "
                                         "the focus. A clip gets one from its menu (right-click "
                                         "or the Menu key on its cell)."),
            plain, Qt::AlignLeft, page));
    _problem = DialogText::label(QString(), plain, Qt::AlignLeft, page);
    _problem->setObjectName(QStringLiteral("problem"));
    _problem->setStyleSheet(QStringLiteral("color: #FFB4A0;"));
    _problem->hide();
    layout->addWidget(_problem);

    _table = new QWidget(page);
    _rows = new QGridLayout(_table);
    _rows->setContentsMargins(0, 8, 0, 0);
    _rows->setHorizontalSpacing(12);
    layout->addWidget(_table);
    _fixColumns();

    connect(_shortcuts, &GlobalShortcuts::changed, this, &GlobalShortcutsDialog::_rebuild);
    connect(_shortcuts, &GlobalShortcuts::assignmentFailed, this,
        [this](const QString &, const QString &message) { _showProblem(message); });
    _rebuild();
    fitHeight();
}

QString GlobalShortcutsDialog::unavailableText() const
{
    return _unavailable ? _unavailable->text() : QString();
}

QString GlobalShortcutsDialog::problemText() const
{
    return _problem && !_problem->isHidden() ? _problem->text() : QString();
}

QString GlobalShortcutsDialog::keysText(const QString &action) const
{
    const auto *label = _table ? _table->findChild<QLabel *>(QStringLiteral("keys:") + action) : nullptr;
    return label ? label->text() : QString();
}

QString GlobalShortcutsDialog::statusText(const QString &action) const
{
    const auto *label = _table ? _table->findChild<QLabel *>(QStringLiteral("status:") + action) : nullptr;
    return label ? label->text() : QString();
}

QPushButton *GlobalShortcutsDialog::setButton(const QString &action) const
{
    return _table ? _table->findChild<QPushButton *>(QStringLiteral("set:") + action) : nullptr;
}

QPushButton *GlobalShortcutsDialog::removeButton(const QString &action) const
{
    return _table ? _table->findChild<QPushButton *>(QStringLiteral("remove:") + action) : nullptr;
}

QPushButton *GlobalShortcutsDialog::midiButton(const QString &action) const
{
    return _table ? _table->findChild<QPushButton *>(QStringLiteral("midi:") + action) : nullptr;
}

void GlobalShortcutsDialog::_addMidiButton(const QString &action, const QString &name, int row, int column)
{
    if (!_midi)
        return;
    const auto bound = _midi->map().triggerOf(action);
    auto *button = new QPushButton(
        bound ? QStringLiteral("MIDI… (%1)").arg(bound->text()) : QStringLiteral("MIDI…"), _table);
    button->setObjectName(QStringLiteral("midi:") + action);
    button->setAccessibleName(QStringLiteral("MIDI binding for %1").arg(name));
    connect(button, &QPushButton::clicked, this, [this, action, name] {
        QPointer<GlobalShortcuts> shortcuts = _shortcuts;
        auto *dialog = MidiLearnDialog::learnFor(
            _midi, action, name,
            [shortcuts](const QString &other) { return shortcuts ? shortcuts->actionLabel(other) : other; },
            this);
        // The button shows the new binding once learnt.
        connect(dialog, &QDialog::accepted, this, [this] {
            if (_shortcuts && _shortcuts->isAvailable())
                _rebuild();
        });
    });
    _rows->addWidget(button, row, column);
}

void GlobalShortcutsDialog::_showProblem(const QString &message)
{
    _problem->setText(message);
    _problem->show();
}

void GlobalShortcutsDialog::_rebuild()
{
    if (!_shortcuts)
        return;
    while (QLayoutItem *item = _rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _rowActions = boardActions;
    for (const QString &action : _shortcuts->actions()) {
        if (!_rowActions.contains(action))
            _rowActions << action;
    }

    int row = 0;
    for (const QString &action : std::as_const(_rowActions)) {
        const std::optional<QKeySequence> keys = _shortcuts->keys(action);
        auto *name = new QLabel(_shortcuts->actionLabel(action), _table);
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true); // a long clip label wraps in its column instead of widening it
        name->setFixedWidth(nameWidth);
        const QString keysText = keys ? ShortcutTable::displayText(*keys) : QStringLiteral("Not set");
        auto *keysLabel = new QLabel(keysText, _table);
        keysLabel->setObjectName(QStringLiteral("keys:") + action);
        auto *status = new QLabel(keys ? describe(_shortcuts->status(action), keysText) : QString(), _table);
        status->setObjectName(QStringLiteral("status:") + action);
        status->setTextFormat(Qt::PlainText);
        status->setWordWrap(true);
        for (QLabel *label : {name, keysLabel, status})
            label->setStyleSheet(QStringLiteral("color: white;"));

        auto *set = new QPushButton(keys ? QStringLiteral("Change…") : QStringLiteral("Set…"), _table);
        set->setObjectName(QStringLiteral("set:") + action);
        set->setFixedWidth(widestFor(set, {QStringLiteral("Set…"), QStringLiteral("Change…")}));
        set->setAccessibleName(QStringLiteral("%1 shortcut for %2").arg(set->text(), name->text()));
        showGoldFocusRing(set);
        connect(set, &QPushButton::clicked, this, [this, action] {
            if (_shortcuts)
                KeyRecorderDialog::recordFor(_shortcuts, action, this);
        });
        _rows->addWidget(name, row, 0);
        _rows->addWidget(keysLabel, row, 1);
        _rows->addWidget(status, row, 2);
        _rows->addWidget(set, row, 3);
        if (keys) {
            auto *remove = new QPushButton(QStringLiteral("Remove"), _table);
            remove->setObjectName(QStringLiteral("remove:") + action);
            remove->setFixedWidth(widestFor(remove, {remove->text()}));
            remove->setAccessibleName(QStringLiteral("Remove shortcut for %1").arg(name->text()));
            showGoldFocusRing(remove);
            connect(remove, &QPushButton::clicked, this, [this, action] {
                if (_shortcuts)
                    _shortcuts->remove(action);
            });
            _rows->addWidget(remove, row, 4);
        } else {
            // A blank in the button's place: the grid leaves out the spacing of an empty column.
            QPushButton probe(QStringLiteral("Remove"), _table);
            auto *blank = new QWidget(_table);
            blank->setFixedSize(widestFor(&probe, {probe.text()}), 1);
            _rows->addWidget(blank, row, 4);
        }
        if (boardActions.contains(action))
            _addMidiButton(action, name->text(), row, 5);
        ++row;
    }
    _rows->setColumnStretch(2, 1);
    // Grown with its rows, so that a scroll bar does not take the columns' room.
    // (Once the new rows are polished: their sizes are known only then.)
    if (_built)
        QMetaObject::invokeMethod(this, &GlobalShortcutsDialog::fitHeight, Qt::QueuedConnection);
    _built = true;
}

void GlobalShortcutsDialog::_fixColumns()
{
    // The columns keep their widths whatever the rows hold: names wrap in theirs, the keys'
    // is as wide as a long combination, and the buttons have fixed widths (above), so a row
    // gaining a shortcut moves nothing.
    _rows->setColumnMinimumWidth(0, nameWidth);
    _rows->setColumnMinimumWidth(
        1, QFontMetrics(_table->font()).horizontalAdvance(QStringLiteral("Ctrl+Alt+Shift+F12")));
}

} // namespace blorp
