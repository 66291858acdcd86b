#pragma once

#include "ui/dialogs/board_dialog.h"

#include <QPointer>

class QGridLayout;
class QLabel;
class QPushButton;

namespace blorp {

class GlobalShortcuts;
class MidiControl;

// "Global shortcuts": every action with a global shortcut (Stop, Random and Replay always,
// clips once they have one), its keys, where it stands with the desktop (working, taken by
// another program, the trigger the desktop reports), and buttons to set, change or remove
// it. Where the desktop offers no global shortcuts, it says so plainly. Stop, Random and
// Replay also have a "MIDI…" button that learns a pad or control for them (`midi` given).
class GlobalShortcutsDialog : public BoardDialog
{
    Q_OBJECT

public:
    static constexpr int dialogWidth = 600;
    static constexpr int dialogMaxHeight = 600;

    explicit GlobalShortcutsDialog(
        GlobalShortcuts *shortcuts, QWidget *parent = nullptr, MidiControl *midi = nullptr);

    // The text shown when nothing can be bound; empty otherwise.
    QString unavailableText() const;
    // The last refusal or failure said in the dialog.
    QString problemText() const;
    // One row per action, in the order shown.
    QStringList rowActions() const { return _rowActions; }
    QString keysText(const QString &action) const;
    QString statusText(const QString &action) const;
    QPushButton *setButton(const QString &action) const;
    QPushButton *removeButton(const QString &action) const;
    QPushButton *midiButton(const QString &action) const;

private:
    void _rebuild();
    void _fixColumns();
    void _showProblem(const QString &message);
    void _addMidiButton(const QString &action, const QString &name, int row, int column);

    QPointer<GlobalShortcuts> _shortcuts;
    QPointer<MidiControl> _midi;
    QLabel *_unavailable = nullptr;
    QLabel *_problem = nullptr;
    QWidget *_table = nullptr;
    QGridLayout *_rows = nullptr;
    QStringList _rowActions;
    bool _built = false;
};

} // namespace blorp
