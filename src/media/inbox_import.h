#pragma once

#include <QString>

#include <optional>

namespace blorp {

// The import's two steps, each blocking (run them on a worker): unpack the chosen archive into
// the inbox, then copy the accepted audio files at the inbox's top into the user media folder.
namespace InboxImport {

// Archives above these are refused before anything is written.
inline constexpr qint64 maxEntries = 10000;
inline constexpr qint64 maxBytes = qint64(2) << 30; // unpacked, all entries together
// Kept free on the disk beyond what an import writes.
inline constexpr qint64 freeSpaceReserve = qint64(1) << 20;

struct Count
{
    int imported = 0; // arrived in the user media folder
    int skipped = 0; // audio files that could not be unpacked or copied
};

// Where an archive entry goes inside `inbox`, or nothing when it would land outside it
// (absolute name, drive letter, ".." climbing out; "\" counts as a separator).
std::optional<QString> targetFor(const QString &inbox, const QString &entryName);

// Unpacks the archive's files into the inbox, one entry at a time; the number of importable
// entries that could not be unpacked (each bad entry costs only itself). Throws for an archive
// that cannot be read, is over the limits, or would not fit on the disk, before anything is
// written.
int unpack(const QString &archivePath, const QString &inbox, const QString &mediaDir);

// Copies the accepted audio files at the inbox's top (links left out) into the user media
// folder, each replacing a file of its name only by a complete copy.
Count copyToMediaFolder(const QString &inbox, const QString &mediaDir);

} // namespace InboxImport

} // namespace blorp
