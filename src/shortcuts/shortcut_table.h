#pragma once

#include "core/catalogue/sound_button.h"

#include <QKeySequence>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace blorp {

// The stored form of the global shortcuts: one JSON object from action to key combination in
// Qt's portable text, e.g. {"stop": "Ctrl+Alt+S", "assets/35 Bonk.wav": "Ctrl+Alt+B"}.
// Actions are "stop", "random", "replay" or a clip's id (its asset path).
namespace ShortcutTable {

inline const QString stopAction = QStringLiteral("stop");
inline const QString randomAction = QStringLiteral("random");
inline const QString replayAction = QStringLiteral("replay");

using Bindings = QMap<QString, QKeySequence>;

struct Parsed
{
    Bindings bindings; // usable now
    Bindings dormant; // well-formed, but naming a clip the catalogue does not have
    QStringList problems; // one line per value that was ignored
};

bool isBoardAction(const QString &action);

// One key with at least one modifier (Ctrl, Alt, Shift or Meta), nothing else; a key that types
// a character needs Ctrl, Alt or Meta, since a grab of Shift+A would take that capital letter
// from every program.
bool isUsable(const QKeySequence &keys);
// Why `keys` cannot be a global shortcut, as one sentence for people; empty when it can.
QString refusal(const QKeySequence &keys);

// Reads the stored text. Entries for clips outside `clipIds` are set aside; malformed values
// are left out with one line each in `problems`, and the rest is kept. A combination given to
// more than one action goes to the first of them in the text's order, with a line for each
// other.
Parsed parse(const QString &text, const QSet<QString> &clipIds);

// The stored text for `bindings`, in portable text.
QString serialize(const Bindings &bindings);

// How an action is named to people: "Stop", "Random clip", "Replay", a clip's label (the id
// itself when `sounds` has no such clip).
QString actionLabel(const QString &action, const SoundList &sounds);

// "Ctrl+Alt+1": how a combination is named to people.
QString displayText(const QKeySequence &keys);

} // namespace ShortcutTable

} // namespace blorp
