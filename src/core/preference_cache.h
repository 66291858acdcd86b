#pragma once

#include <QString>

#include <array>
#include <optional>

namespace blorp {

// The caches kept in the preferences store (see Preferences): the waveforms and the clips'
// loudness, each under a key prefix of its own. The entries are read from the store once and
// then answered from memory; a write changes the memory at once and reaches the disk later on
// a worker thread, many entries per disk write, so no request waits for the disk (QSettings
// holds its file lock while it syncs). When the store cannot be opened, the entries live in
// memory for this run only.
namespace PreferenceCache {

// The prefixes of the keys the cache holds; keys without one of them are not cached.
inline constexpr std::array<const char *, 2> keyPrefixes{"waveform_v6_", "loudness_v1_"};

// Begins loading the store on a worker, so that the first read finds it in memory sooner.
void preload();

std::optional<QString> read(const QString &key);
void write(const QString &key, const QString &value);

// Blocks until every write made so far is on disk.
void waitForWrites();

// Waits for the writes, then forgets the memory: the next read loads the store again. For
// tests that change the store behind the cache's back.
void reload();

} // namespace PreferenceCache

} // namespace blorp
