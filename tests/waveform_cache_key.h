#pragma once

#include <QString>

// The settings key under which a clip's waveform is cached, for the clip at `relativePath`
// (below "assets/" for a built-in clip). Spelled here apart from the store's own code: caches
// already on users' disks are read by this key, so a change to it must show in the tests.
inline QString waveformCacheKey(const QString &relativePath)
{
    return QStringLiteral("waveform_v6_") + relativePath;
}
