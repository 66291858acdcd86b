#pragma once

#include <QString>

class QFileDevice;
class QSaveFile;

namespace blorp {

// Writing files so that a full disk is noticed and never leaves a half-written file in place
// of a good one. Each throws std::runtime_error with the path and the reason.
namespace SafeFile {

// Qt 6.4 writes the last buffered piece inside QFileDevice::close() and ignores that write's
// error: flush and check first.
void flush(QFileDevice &file, const QString &path);

// Renames a complete, synced copy over its target; on any failure the target stays as it was.
void commit(QSaveFile &file, const QString &path);

// Replaces `target` by a copy of `source`, written beside the target and renamed over it only
// once complete.
void replace(const QString &source, const QString &target);

} // namespace SafeFile

} // namespace blorp
