#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace blorp {

// One note or control change as a controller sends it.
struct MidiEvent
{
    enum class Kind { Note, Control };
    Kind kind = Kind::Note;
    int channel = 1; // 1 to 16
    int number = 0; // 0 to 127
    int value = 0; // velocity (0 for a note-off) or controller value

    // A note-on with a velocity above 0, or a control change to 64 or more.
    bool presses() const { return kind == Kind::Note ? value > 0 : value >= 64; }

    // Note-on, note-off and control change; anything else (clock, pitch bend, SysEx...) is none.
    static std::optional<MidiEvent> decode(std::span<const std::uint8_t> bytes);
    // The three bytes that send it.
    std::array<std::uint8_t, 3> encode() const;
};

// The left side of a `midi/map` entry: "note N" or "cc N", or "chC note N" / "chC cc N" for
// channel C alone (1 to 16).
struct MidiTrigger
{
    MidiEvent::Kind kind = MidiEvent::Kind::Note;
    int number = 0;
    std::optional<int> channel;

    static std::optional<MidiTrigger> parse(const QString &text);
    static MidiTrigger of(const MidiEvent &event) { return {event.kind, event.number, std::nullopt}; }
    QString text() const;
    bool matches(const MidiEvent &event) const;
    // Some event would match both.
    bool overlaps(const MidiTrigger &other) const;
    bool operator==(const MidiTrigger &) const = default;
};

// The MIDI bindings, stored under `midi/map` as one JSON object from trigger to action, e.g.
// {"note 36": "assets/03 Squirk.wav", "ch10 cc 20": "stop", "note 40": "page 2"}. Actions are
// "stop", "random", "replay", "page N" (1 to 7) or a clip's id.
class MidiMap
{
public:
    static inline const QString settingsKey = QStringLiteral("midi/map");

    using Entry = std::pair<MidiTrigger, QString>;

    // Reads the stored text; a malformed entry is left out with one line in `problems`.
    static MidiMap parse(const QString &text, QStringList *problems = nullptr);
    QString serialize() const;

    static bool isAction(const QString &action);

    // What a pressing event does: an entry for its channel before one for every channel.
    std::optional<QString> actionFor(const MidiEvent &event) const;
    // The first trigger bound to `action` (the pad to light for a clip).
    std::optional<MidiTrigger> triggerOf(const QString &action) const;
    // An entry of another action that `trigger` would collide with.
    std::optional<Entry> conflict(const MidiTrigger &trigger, const QString &action) const;
    // Binds `trigger` to `action` in place of the action's earlier triggers.
    void bind(const MidiTrigger &trigger, const QString &action);
    void unbind(const QString &action);

    const QList<Entry> &entries() const { return _entries; }

private:
    QList<Entry> _entries;
};

} // namespace blorp
