#pragma once

#include "core/preference_cache.h"

#include <QString>

#include <optional>

namespace blorp {

// The waveform cache's entries in the preferences store, through the PreferenceCache: read
// once, then answered from memory, written back on a worker.
namespace WaveformStore {

// Every cache entry's key begins with this.
inline constexpr const char *keyPrefix = PreferenceCache::keyPrefixes[0];

// The entry's key for a clip's path relative to the asset folder.
inline QString keyFor(const QString &relativePath)
{
    return QLatin1String(keyPrefix) + relativePath;
}

inline void preload()
{
    PreferenceCache::preload();
}
inline std::optional<QString> read(const QString &key)
{
    return PreferenceCache::read(key);
}
inline void write(const QString &key, const QString &value)
{
    PreferenceCache::write(key, value);
}
inline void waitForWrites()
{
    PreferenceCache::waitForWrites();
}
inline void reload()
{
    PreferenceCache::reload();
}

} // namespace WaveformStore

} // namespace blorp
