#include "ui/dialogs/key_recorder_dialog.h"

#include "shortcuts/global_shortcuts.h"
#include "shortcuts/shortcut_table.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace blorp {

namespace {

const QString needsModifier = QStringLiteral("It needs Ctrl, Alt, Shift or Super, and one more key.");

} // namespace

KeyRecorderDialog::KeyRecorderDialog(const QString &what, GlobalShortcuts *shortcuts, QWidget *parent)
    : QDialog(parent)
    , _shortcuts(shortcuts)
{
    setWindowTitle(QStringLiteral("Global shortcut"));
    setObjectName(QStringLiteral("keyRecorder"));
    auto *layout = new QVBoxLayout(this);
    auto *prompt = new QLabel(QStringLiteral("Press the keys for \"%1\".").arg(what), this);
    prompt->setTextFormat(Qt::PlainText);
    layout->addWidget(prompt);
    _hint = new QLabel(needsModifier + QStringLiteral(" Escape cancels."), this);
    _hint->setObjectName(QStringLiteral("hint"));
    _hint->setWordWrap(true);
    layout->addWidget(_hint);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setFocusPolicy(Qt::NoFocus); // every key belongs to the recording
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    setFocusPolicy(Qt::StrongFocus);
    if (_shortcuts)
        _shortcuts->setRecording(true);
}

KeyRecorderDialog::~KeyRecorderDialog()
{
    _stopRecording();
}

void KeyRecorderDialog::done(int result)
{
    _stopRecording();
    QDialog::done(result);
}

void KeyRecorderDialog::_stopRecording()
{
    if (_shortcuts)
        _shortcuts->setRecording(false);
    _shortcuts = nullptr;
}

KeyRecorderDialog *KeyRecorderDialog::recordFor(GlobalShortcuts *shortcuts, const QString &action,
    std::function<void(const QString &)> report, QWidget *parent)
{
    auto *dialog = new KeyRecorderDialog(shortcuts->actionLabel(action), shortcuts, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<GlobalShortcuts> target(shortcuts);
    connect(dialog, &KeyRecorderDialog::recorded, dialog,
        [target, action, report = std::move(report)](const QKeySequence &keys) {
            if (!target)
                return;
            if (const QString refusal = target->assign(action, keys); !refusal.isEmpty() && report)
                report(refusal);
        });
    dialog->open();
    dialog->setFocus();
    return dialog;
}

QString KeyRecorderDialog::hint() const
{
    return _hint->text();
}

bool KeyRecorderDialog::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The program's own shortcuts (Ctrl+Q, F1, ...) are keys to record here.
        event->accept();
        return true;
    case QEvent::KeyPress:
        _onKey(static_cast<QKeyEvent *>(event));
        return true;
    default:
        return QDialog::event(event);
    }
}

void KeyRecorderDialog::_onKey(QKeyEvent *event)
{
    if (event->isAutoRepeat())
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers()
        & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier | Qt::KeypadModifier);
    const int key = event->key();
    if (key == Qt::Key_Escape && !(modifiers & ~Qt::KeypadModifier)) {
        reject();
        return;
    }
    const QKeySequence keys(QKeyCombination(modifiers, Qt::Key(key)));
    if (!ShortcutTable::isUsable(keys)) {
        // A modifier on its way to a combination says nothing yet.
        const bool modifierOnly = key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Shift
            || key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R
            || key == Qt::Key_AltGr;
        if (!modifierOnly)
            _hint->setText(ShortcutTable::refusal(keys));
        return;
    }
    _keys = keys;
    emit recorded(keys);
    accept();
}

} // namespace blorp
