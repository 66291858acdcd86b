#pragma once

class QSettings;

namespace blorp {

// The master volume: a level from 0 (silent) to 1 (full), kept in the preferences under
// "audio/volume".
namespace Volume {

inline constexpr double standard = 1.0; // when nothing (usable) is kept

// The level to play at for `level`: values beyond 0..1 are brought to the nearer end; NaN,
// which no comparison catches, gives the standard level.
double clamp(double level);

// The kept level. Anything that is not a finite number from 0 to 1 (absent, text, NaN,
// infinite, out of range) counts as absent: the standard level.
double read(const QSettings &settings);
void write(QSettings &settings, double level);
// Kept once the level rests (see Preferences::setSoon): a slider moves it in many steps.
void writeSoon(double level);

} // namespace Volume

} // namespace blorp
