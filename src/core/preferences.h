#pragma once

#include <QSettings>
#include <QString>

#include <chrono>
#include <memory>

namespace blorp {

// The key-value preferences store: QSettings under the application's name. QSettings reads
// its files as soon as it is made, and reading a FIFO or a device waits for a writer that may
// never come, so the store is opened only when each file it reads is a regular file or absent.
namespace Preferences {

// The user's preferences file, where QSettings keeps what the program writes.
QString filePath();

// Empty when the store can be opened; otherwise why not, naming the file.
QString problem();

// Empty when the store can be opened and written; otherwise why not, naming the file. Looks at
// the files only: nothing is read.
QString writeProblem();

// The store, or nullptr when problem() is not empty.
std::unique_ptr<QSettings> open();

// Writes `value` under `key` unless the store holds that value already. Any change makes
// QSettings rewrite the whole file, waveform cache and all, so a value saved again unchanged
// (the window's place, saved at every quit) is left alone.
void set(QSettings &settings, const QString &key, const QVariant &value);

// Removes `key` when the store has it.
void remove(QSettings &settings, const QString &key);

// Values that change in quick steps (a slider being dragged, its arrow keys) are written when
// the user is done: `restAfter` after the last change, or at once after settle() (the slider
// let go). The whole file is rewritten for any change, so these writes come at most once per
// `writeGap`; what is still pending is written as the application quits. UI thread only.
inline constexpr std::chrono::milliseconds restAfter{500};
inline constexpr std::chrono::milliseconds writeGap{500};
void setSoon(const QString &key, const QVariant &value);
void settle();
// Writes what is pending now (quitting, tests).
void flushPending();

} // namespace Preferences

} // namespace blorp
