#include "core/midi/midi_control.h"

#include "core/midi/midi_backend.h"
#include "core/preferences.h"

#include <QMetaObject>
#include <QSettings>

#include <cstdio>

namespace blorp {

MidiControl::MidiControl(const MidiBackend::Factory &backends, QObject *parent)
    : QObject(parent)
{
    reload();
    if (!backends)
        return;
    _backend = backends([this](const MidiEvent &event) { receive(event); },
        [this](bool connected) {
            if (_inbox.put({std::nullopt, connected}))
                QMetaObject::invokeMethod(this, "_takeEvents", Qt::QueuedConnection);
        });
}

MidiControl::~MidiControl()
{
    // First: the connection's thread stops calling into this object.
    _backend.reset();
}

void MidiControl::reload()
{
    QString text;
    if (const std::unique_ptr<QSettings> settings = Preferences::open())
        text = settings->value(MidiMap::settingsKey).toString();
    QStringList problems;
    _map = MidiMap::parse(text, &problems);
    for (const QString &problem : std::as_const(problems))
        std::fprintf(stderr, "Blorptastic: %s\n", qPrintable(problem));
}

void MidiControl::learn(const QString &action)
{
    _learning = action;
}

void MidiControl::cancelLearn()
{
    _learning.reset();
}

std::optional<MidiMap::Entry> MidiControl::bind(const MidiTrigger &trigger, const QString &action)
{
    if (auto held = _map.conflict(trigger, action))
        return held;
    const bool wasLit = _lit && _map.triggerOf(action) == _lit;
    if (wasLit)
        _light(*_lit, false);
    _map.bind(trigger, action);
    _save();
    if (wasLit) {
        _lit = trigger;
        _light(trigger, true);
    }
    return std::nullopt;
}

void MidiControl::unbind(const QString &action)
{
    if (_lit && _map.triggerOf(action) == _lit) {
        _light(*_lit, false);
        _lit.reset();
    }
    _map.unbind(action);
    _save();
}

void MidiControl::setPlaying(const std::optional<QString> &clipId)
{
    const std::optional<MidiTrigger> wanted = clipId ? _map.triggerOf(*clipId) : std::nullopt;
    if (wanted == _lit)
        return;
    if (_lit)
        _light(*_lit, false);
    _lit = wanted;
    if (_lit)
        _light(*_lit, true);
}

void MidiControl::receive(const MidiEvent &event)
{
    if (_inbox.put({event, std::nullopt}))
        QMetaObject::invokeMethod(this, "_takeEvents", Qt::QueuedConnection);
}

void MidiControl::_takeEvents()
{
    for (const Report &report : _inbox.takeAll()) {
        if (report.connected && *report.connected != _available) {
            _available = *report.connected;
            emit availabilityChanged(_available);
        }
        if (report.event)
            _handle(*report.event);
    }
}

void MidiControl::_handle(const MidiEvent &event)
{
    if (!event.presses())
        return;
    _channels.insert(MidiTrigger::of(event).text(), event.channel);
    if (_learning) {
        const QString action = *std::exchange(_learning, std::nullopt);
        emit learned(action, MidiTrigger::of(event).text());
        return;
    }
    if (const auto action = _map.actionFor(event))
        emit triggered(*action);
}

void MidiControl::_light(const MidiTrigger &trigger, bool on)
{
    if (!_backend)
        return;
    MidiEvent event;
    event.kind = trigger.kind;
    event.number = trigger.number;
    event.channel
        = trigger.channel.value_or(_channels.value(MidiTrigger{trigger.kind, trigger.number, {}}.text(), 1));
    event.value = on ? 127 : 0;
    _backend->send(event);
}

void MidiControl::_save() const
{
    if (const std::unique_ptr<QSettings> settings = Preferences::open())
        settings->setValue(MidiMap::settingsKey, _map.serialize());
}

} // namespace blorp
