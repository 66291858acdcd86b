#pragma once

#include "ui/dialogs/board_dialog.h"

#include <QKeySequence>
#include <QPointer>

#include <functional>

class QLabel;

namespace blorp {

class GlobalShortcuts;

// Records the next key combination for a global shortcut: one key with Ctrl, Alt, Shift or
// Super. A key without a modifier, or a combination that cannot be had, is refused with a
// hint and the recording goes on; Escape alone cancels. It opens centred over the window it
// belongs to, and only while it is shown do the bound global shortcuts let the keys through.
class KeyRecorderDialog : public BoardDialog
{
    Q_OBJECT

public:
    static constexpr int dialogWidth = 420;
    static constexpr int dialogMaxHeight = 300;

    // Tries a recorded combination: an empty text when it was taken, otherwise why not (the
    // recorder then says so and goes on recording).
    using Attempt = std::function<QString(const QKeySequence &)>;

    // `what` names the action ("Stop", a clip's label).
    KeyRecorderDialog(const QString &what, GlobalShortcuts *shortcuts, QWidget *parent = nullptr);
    ~KeyRecorderDialog() override;

    // Opens a recorder for `action` (not waited for; it deletes itself when closed) and
    // assigns what it records; a combination refused at once (another action's, another
    // program's) is said in the recorder, which stays open. A later answer of the desktop
    // comes through the shortcuts' signals.
    static KeyRecorderDialog *recordFor(GlobalShortcuts *shortcuts, const QString &action, QWidget *parent);

    void setAttempt(Attempt attempt) { _attempt = std::move(attempt); }

    // The combination recorded, once accepted.
    QKeySequence keys() const { return _keys; }
    QString hint() const;
    void done(int result) override;

signals:
    void recorded(const QKeySequence &keys);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _onKey(class QKeyEvent *event);
    void _placeOverParent();
    void _stopRecording();

    QPointer<GlobalShortcuts> _shortcuts;
    QLabel *_hint = nullptr;
    QKeySequence _keys;
    Attempt _attempt;
    bool _recording = false;
};

} // namespace blorp
