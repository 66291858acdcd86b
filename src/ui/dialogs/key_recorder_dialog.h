#pragma once

#include <QDialog>
#include <QKeySequence>
#include <QPointer>

#include <functional>

class QLabel;

namespace blorp {

class GlobalShortcuts;

// Records the next key combination for a global shortcut: one key with Ctrl, Alt, Shift or
// Super. A key without a modifier is refused with a hint and the recording goes on; Escape
// alone cancels. While it records, the bound global shortcuts let the keys through.
class KeyRecorderDialog : public QDialog
{
    Q_OBJECT

public:
    // `what` names the action ("Stop", a clip's label).
    KeyRecorderDialog(const QString &what, GlobalShortcuts *shortcuts, QWidget *parent = nullptr);
    ~KeyRecorderDialog() override;

    // Opens a recorder for `action` (not waited for; it deletes itself when closed) and
    // assigns what it records. A refusal is passed to `report` ("Ctrl+Alt+B is already the
    // shortcut of ..."); the desktop's own answer comes later through the shortcuts' signals.
    static KeyRecorderDialog *recordFor(GlobalShortcuts *shortcuts, const QString &action,
        std::function<void(const QString &)> report, QWidget *parent);

    // The combination recorded, once accepted.
    QKeySequence keys() const { return _keys; }
    QString hint() const;
    void done(int result) override;

signals:
    void recorded(const QKeySequence &keys);

protected:
    bool event(QEvent *event) override;

private:
    void _onKey(class QKeyEvent *event);
    void _stopRecording();

    QPointer<GlobalShortcuts> _shortcuts;
    QLabel *_hint = nullptr;
    QKeySequence _keys;
};

} // namespace blorp
