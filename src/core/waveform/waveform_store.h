#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace blorp {

// The waveform cache's access to the preferences store (see Preferences). The entries are
// read from the store once and then answered from memory; a write changes the memory at once
// and reaches the disk about half a second later on a thread of its own, with the writes made
// meanwhile in one disk write, so no request waits for the disk (QSettings holds its file lock
// while it syncs). When the store cannot be
// opened, the entries live in memory for this run only.
//
// The same store keeps the clips' loudness (LoudnessCache), under a prefix of its own, so the
// preferences file is read once for both.
namespace WaveformStore {

// Every cache entry's key begins with this.
inline constexpr char keyPrefix[] = "waveform_v6_";
// The loudness entries' keys begin with this.
inline constexpr char loudnessPrefix[] = "loudness_v1_";

// The entry's key for a clip's path relative to the asset folder.
QString keyFor(const QString &relativePath);

// Begins loading the store on a worker, so that the first read finds it in memory sooner.
void preload();

std::optional<QString> read(const QString &key);
// Every waveform entry there is, the store loaded first if it was not.
QHash<QString, QString> entries();
void write(const QString &key, const QString &value);

// Blocks until every write made so far is on disk (without waiting out the half second).
void waitForWrites();

// Waits for the writes, then forgets the memory: the next read loads the store again. For
// tests that change the store behind the cache's back.
void reload();

} // namespace WaveformStore

} // namespace blorp
