/*
 * Wraps Qt file writes so that each failure goes to failMedia with the path and the reason.
 * flush() checks buffered writes. commit() flushes, fsyncs and only then renames a QSaveFile over
 * its target. replace() streams one file into a QSaveFile and finishes through commit().
 */
#include "media/safe_file.h"

#include "media/media_failure.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace blorp {

void SafeFile::flush(QFileDevice &file, const QString &path)
{
    if (!file.flush())
        failMedia(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

void SafeFile::commit(QSaveFile &file, const QString &path)
{
    // Holds the first failure of flush or fsync; fsync runs only after a good flush, so the
    // renamed file's bytes are on disk before the rename.
    QString reason;
    if (!file.flush())
        reason = file.errorString();
    else if (::fsync(file.handle()) != 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    if (!reason.isEmpty()) {
        // Cancelled before failing, so the QSaveFile leaves its target as it was.
        file.cancelWriting();
        failMedia(QStringLiteral("Could not write %1: %2").arg(path, reason));
    }
    if (!file.commit())
        failMedia(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

void SafeFile::replace(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        failMedia(QStringLiteral("Could not read %1: %2").arg(source, in.errorString()));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        failMedia(QStringLiteral("Could not write %1: %2").arg(target, out.errorString()));
    // One reused 256 KiB buffer keeps memory bounded whatever the file size.
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0) {
            out.cancelWriting();
            failMedia(QStringLiteral("Could not read %1: %2").arg(source, in.errorString()));
        }
        if (n == 0)
            break;
        if (out.write(chunk.constData(), n) != n) {
            const QString reason = out.errorString();
            out.cancelWriting();
            failMedia(QStringLiteral("Could not write %1: %2").arg(target, reason));
        }
    }
    commit(out, target);
}

} // namespace blorp
