#include "ui/dialogs/midi_learn_dialog.h"

#include "core/midi/midi_control.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace blorp {

MidiLearnDialog::MidiLearnDialog(MidiControl *midi, const QString &action, const QString &what,
    std::function<QString(const QString &)> labelOf, QWidget *parent)
    : QDialog(parent)
    , _midi(midi)
    , _action(action)
    , _labelOf(std::move(labelOf))
{
    setWindowTitle(QStringLiteral("MIDI"));
    setObjectName(QStringLiteral("midiLearn"));
    auto *layout = new QVBoxLayout(this);
    const bool available = _midi && _midi->isAvailable();
    _prompt = new QLabel(available
            ? QStringLiteral("Press a pad, key or button of your MIDI controller for \"%1\".").arg(what)
            : MidiControl::needsPipeWire,
        this);
    _prompt->setObjectName(QStringLiteral("prompt"));
    _prompt->setTextFormat(Qt::PlainText);
    _prompt->setWordWrap(true);
    layout->addWidget(_prompt);
    _hint = new QLabel(available ? QStringLiteral("Escape cancels.") : QString(), this);
    _hint->setObjectName(QStringLiteral("hint"));
    _hint->setTextFormat(Qt::PlainText);
    _hint->setWordWrap(true);
    layout->addWidget(_hint);
    auto *close = new QPushButton(available ? QStringLiteral("Cancel") : QStringLiteral("Close"), this);
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignRight);
    setFocusPolicy(Qt::StrongFocus);
    if (!available)
        return;
    connect(_midi, &MidiControl::learned, this, &MidiLearnDialog::_onLearned);
    _midi->learn(_action);
}

MidiLearnDialog::~MidiLearnDialog()
{
    if (_midi && _midi->learning() == _action)
        _midi->cancelLearn();
}

MidiLearnDialog *MidiLearnDialog::learnFor(MidiControl *midi, const QString &action, const QString &what,
    std::function<QString(const QString &)> labelOf, QWidget *parent)
{
    auto *dialog = new MidiLearnDialog(midi, action, what, std::move(labelOf), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->setFocus();
    return dialog;
}

QString MidiLearnDialog::prompt() const
{
    return _prompt->text();
}

QString MidiLearnDialog::hint() const
{
    return _hint->text();
}

void MidiLearnDialog::done(int result)
{
    if (_midi && _midi->learning() == _action)
        _midi->cancelLearn();
    QDialog::done(result);
}

void MidiLearnDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MidiLearnDialog::_onLearned(const QString &action, const QString &trigger)
{
    if (!_midi || action != _action)
        return;
    const auto parsed = MidiTrigger::parse(trigger);
    if (!parsed)
        return;
    if (const auto held = _midi->bind(*parsed, _action)) {
        const QString other = _labelOf ? _labelOf(held->second) : held->second;
        _hint->setText(QStringLiteral("%1 is already bound to \"%2\". Press another, or Escape to cancel.")
                           .arg(trigger, other));
        _midi->learn(_action); // waits on
        return;
    }
    accept();
}

} // namespace blorp
