#include "ui/dialogs/key_recorder_dialog.h"

#include "shortcuts/global_shortcuts.h"
#include "shortcuts/shortcut_table.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace blorp {

namespace {

const QString needsModifier = QStringLiteral("It needs Ctrl, Alt, Shift or Super, and one more key.");

bool isModifierKey(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Shift || key == Qt::Key_Meta
        || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr;
}

} // namespace

KeyRecorderDialog::KeyRecorderDialog(const QString &what, GlobalShortcuts *shortcuts, QWidget *parent)
    : BoardDialog(QStringLiteral("Global shortcut"), dialogWidth, dialogMaxHeight, parent)
    , _shortcuts(shortcuts)
{
    setObjectName(QStringLiteral("keyRecorder"));
    QFont plain = font();
    plain.setPixelSize(14);
    auto *prompt = DialogText::label(
        QStringLiteral("Press the keys for \"%1\".").arg(what), plain, Qt::AlignLeft, body());
    prompt->setObjectName(QStringLiteral("prompt"));
    bodyLayout()->addWidget(prompt);
    _hint
        = DialogText::label(needsModifier + QStringLiteral(" Escape cancels."), plain, Qt::AlignLeft, body());
    _hint->setObjectName(QStringLiteral("hint"));
    bodyLayout()->addWidget(_hint);

    // Every key belongs to the recording: neither button takes the focus, and the footer's
    // button cancels instead of closing with a result.
    auto *cancel = qobject_cast<QPushButton *>(closeButton());
    cancel->setText(QStringLiteral("Cancel"));
    cancel->setDefault(false);
    cancel->setAutoDefault(false);
    disconnect(cancel, &QPushButton::clicked, this, nullptr);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QWidget *control : {static_cast<QWidget *>(cancel), closeControl()})
        control->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    // Room for a two-line refusal without the dialog growing under the user's eyes.
    _hint->setMinimumHeight(2 * _hint->fontMetrics().lineSpacing());
    fitHeight();
}

KeyRecorderDialog::~KeyRecorderDialog()
{
    _stopRecording();
}

void KeyRecorderDialog::showEvent(QShowEvent *event)
{
    _placeOverParent();
    BoardDialog::showEvent(event);
    // The bound combinations are let through only now that the user sees where the keys go.
    if (_shortcuts && !_recording) {
        _recording = true;
        _shortcuts->setRecording(true);
    }
    setFocus(Qt::OtherFocusReason);
}

void KeyRecorderDialog::_placeOverParent()
{
    const QWidget *over = parentWidget() ? parentWidget()->window() : nullptr;
    QRect area = over ? QRect(over->mapToGlobal(QPoint(0, 0)), over->size()) : QRect();
    if (!area.isValid()) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        area = screen->availableGeometry();
    }
    QRect placed(QPoint(0, 0), size());
    placed.moveCenter(area.center());
    // Kept on the screen the window is on.
    if (const QScreen *screen = QGuiApplication::screenAt(area.center())) {
        const QRect room = screen->availableGeometry();
        placed.moveLeft(
            qBound(room.left(), placed.left(), qMax(room.left(), room.right() + 1 - placed.width())));
        placed.moveTop(
            qBound(room.top(), placed.top(), qMax(room.top(), room.bottom() + 1 - placed.height())));
    }
    move(placed.topLeft());
}

void KeyRecorderDialog::done(int result)
{
    _stopRecording();
    BoardDialog::done(result);
}

void KeyRecorderDialog::_stopRecording()
{
    if (_shortcuts && _recording)
        _shortcuts->setRecording(false);
    _recording = false;
    _shortcuts = nullptr;
}

KeyRecorderDialog *KeyRecorderDialog::recordFor(
    GlobalShortcuts *shortcuts, const QString &action, QWidget *parent)
{
    auto *dialog = new KeyRecorderDialog(shortcuts->actionLabel(action), shortcuts, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<GlobalShortcuts> target(shortcuts);
    dialog->setAttempt([target, action](const QKeySequence &keys) -> QString {
        if (!target)
            return {};
        // A refusal the desktop gives at once (X11: another program holds the keys) arrives
        // as a failure while the assignment runs.
        QString failure;
        const QMetaObject::Connection watch = connect(target, &GlobalShortcuts::assignmentFailed, target,
            [&failure, action](const QString &failed, const QString &message) {
                if (failed == action)
                    failure = message;
            });
        const QString refusal = target->assign(action, keys);
        disconnect(watch);
        return refusal.isEmpty() ? failure : refusal;
    });
    dialog->open();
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
        return BoardDialog::event(event);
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
        if (!isModifierKey(key))
            _hint->setText(ShortcutTable::refusal(keys));
        return;
    }
    if (_attempt) {
        if (const QString refusal = _attempt(keys); !refusal.isEmpty()) {
            _hint->setText(QStringLiteral("%1. Press other keys, or Escape to cancel.").arg(refusal));
            return;
        }
    }
    _keys = keys;
    emit recorded(keys);
    accept();
}

} // namespace blorp
