#pragma once

#include "core/midi/midi_backend.h"
#include "core/midi/midi_map.h"
#include "core/thread_inbox.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace blorp {

class MidiBackend;

// MIDI control of the board: the `midi/map` bindings over PipeWire's MIDI (a MidiBackend), learn,
// and the lights of the playing clip's pad. Lives on the UI thread; events come from the
// connection's thread through an inbox. Without PipeWire it stays unavailable and does nothing.
class MidiControl : public QObject
{
    Q_OBJECT

public:
    static inline const QString needsPipeWire = QStringLiteral("MIDI needs PipeWire");

    // Reads and lights controllers through the backend `backends` makes (main hands it
    // makeMidiBackend); without one, it leaves the servers alone (tests of the map and the UI).
    explicit MidiControl(const MidiBackend::Factory &backends = {}, QObject *parent = nullptr);
    ~MidiControl() override;

    // Connected to a PipeWire server, with our node in its graph.
    bool isAvailable() const { return _available; }
    const MidiMap &map() const { return _map; }
    // Reads midi/map again (a malformed entry: one line on standard error).
    void reload();

    // The next note or control change that presses is offered to learned() instead of acting.
    void learn(const QString &action);
    void cancelLearn();
    std::optional<QString> learning() const { return _learning; }
    // Binds and saves, unless another action holds the trigger: then nothing changes and the
    // answer is the entry that holds it.
    std::optional<MidiMap::Entry> bind(const MidiTrigger &trigger, const QString &action);
    // Takes the binding of `action` away.
    void unbind(const QString &action);

    // The clip that plays now (none: nothing): its pad is lit, the one lit before is put out.
    void setPlaying(const std::optional<QString> &clipId);
    // The pad lit now.
    const std::optional<MidiTrigger> &lit() const { return _lit; }

    // From the connection's thread, as if a controller had sent it (tests, benchmarks).
    void receive(const MidiEvent &event);

    MidiBackend *backend() const { return _backend.get(); }

signals:
    // A bound press: "stop", "random", "replay", "page N" or a clip id.
    void triggered(const QString &action);
    void learned(const QString &action, const QString &trigger);
    void availabilityChanged(bool available);

private slots:
    void _takeEvents();

private:
    void _handle(const MidiEvent &event);
    void _light(const MidiTrigger &trigger, bool on);
    void _save() const;

    MidiMap _map;
    std::optional<QString> _learning;
    std::optional<MidiTrigger> _lit;
    // The channel each trigger last came on: the light goes back there.
    QHash<QString, int> _channels;
    bool _available = false;
    struct Report
    {
        std::optional<MidiEvent> event;
        std::optional<bool> connected;
    };
    ThreadInbox<Report> _inbox;
    std::unique_ptr<MidiBackend> _backend;
};

} // namespace blorp
