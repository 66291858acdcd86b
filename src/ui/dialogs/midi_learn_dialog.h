#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;

namespace blorp {

class MidiControl;

// Learns a MIDI binding: waits for the next note or control change and binds it to the action.
// A trigger that another action holds is said and not taken, and the dialog waits on; Escape
// cancels. Without PipeWire it only says "MIDI needs PipeWire".
class MidiLearnDialog : public QDialog
{
    Q_OBJECT

public:
    // `what` names the action ("Stop", a clip's label); `labelOf` names another action for the
    // refusal.
    MidiLearnDialog(MidiControl *midi, const QString &action, const QString &what,
        std::function<QString(const QString &)> labelOf, QWidget *parent = nullptr);
    ~MidiLearnDialog() override;

    // Opens one (not waited for; it deletes itself when closed).
    static MidiLearnDialog *learnFor(MidiControl *midi, const QString &action, const QString &what,
        std::function<QString(const QString &)> labelOf, QWidget *parent);

    QString prompt() const;
    QString hint() const;
    void done(int result) override;

protected:
    void keyPressEvent(class QKeyEvent *event) override;

private:
    void _onLearned(const QString &action, const QString &trigger);

    QPointer<MidiControl> _midi;
    QString _action;
    std::function<QString(const QString &)> _labelOf;
    QLabel *_prompt = nullptr;
    QLabel *_hint = nullptr;
};

} // namespace blorp
