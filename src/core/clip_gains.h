#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace blorp {

// The stored form of the clips' own levels (clips/gain): one JSON object from clip id (its
// asset path, as the remote control names it) to a gain in dB, e.g. {"assets/35 Bonk.wav": -6}.
namespace ClipGains {

inline constexpr double lowest = -24.0;
inline constexpr double highest = 12.0;

using Table = QMap<QString, double>;

struct Parsed
{
    Table gains; // every well-formed entry, also those of clips the catalogue lacks
    QStringList problems; // one line per value that was ignored
};

// Reads the stored text; a value that is not a finite number from lowest to highest is left
// out with one line in `problems`, and the rest is kept.
Parsed parse(const QString &text);

// The stored text for `gains`; entries at 0 dB are left out.
QString serialize(const Table &gains);

// "−6 dB", "+3 dB", "−4.5 dB": how a level is shown on a clip's cell and in its dialog.
QString displayText(double db);

} // namespace ClipGains

} // namespace blorp
