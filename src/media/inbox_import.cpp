#include "media/inbox_import.h"

#include "core/catalogue/audio_extensions.h"
#include "media/media_failure.h"
#include "media/media_folders.h"
#include "media/safe_file.h"
#include "media/zip_archive.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStorageInfo>
#include <QStringList>

#include <exception>

namespace blorp {

namespace {

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1 << 20), 'f', 1) + QStringLiteral(" MB");
}

// Refuses an import whose unpacked files, and their copies in the user media folder, would
// not fit on the disk with a little room to spare.
void checkFreeSpace(const QString &inbox, qint64 unpacked, const QString &mediaDir, qint64 copied)
{
    const QStorageInfo inboxDisk(inbox);
    const QStorageInfo mediaDisk(mediaDir);
    const bool sameDisk = inboxDisk.device() == mediaDisk.device();
    const auto check = [](const QStorageInfo &disk, qint64 needed) {
        const qint64 available = disk.bytesAvailable();
        if (available >= 0 && needed + InboxImport::freeSpaceReserve > available)
            failMedia(QStringLiteral("Not enough free space: the import needs %1, %2 are free")
                          .arg(megabytes(needed + InboxImport::freeSpaceReserve), megabytes(available)));
    };
    if (sameDisk) {
        check(inboxDisk, unpacked + copied);
    } else {
        check(inboxDisk, unpacked);
        check(mediaDisk, copied);
    }
}

// An entry the copy from the inbox would take: an accepted audio file at the inbox's top.
bool isImportable(const QString &inbox, const QString &target)
{
    return QFileInfo(target).path() == inbox && AudioExtensions::matches(target);
}

} // namespace

std::optional<QString> InboxImport::targetFor(const QString &inbox, const QString &entryName)
{
    QString name = entryName;
    // Archives made on Windows may use backslashes as separators.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        return std::nullopt;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter()
        && name.at(0).unicode() < 128)
        return std::nullopt;
    QStringList parts;
    for (const QString &part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return inbox + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

int InboxImport::unpack(const QString &archivePath, const QString &inbox, const QString &mediaDir)
{
    const ZipArchiveReader archive = ZipArchiveReader::openFile(archivePath);
    const qint64 count = archive.count();
    if (count > maxEntries)
        failMedia(QStringLiteral("The archive holds %1 entries; at most %2 can be imported")
                      .arg(count)
                      .arg(maxEntries));

    struct Planned
    {
        qint64 index;
        QString target;
        bool importable;
    };
    QList<Planned> plan;
    qint64 unpacked = 0;
    qint64 copied = 0;
    for (qint64 i = 0; i < count; ++i) {
        const ZipArchiveReader::Entry entry = archive.entry(i);
        if (entry.isDirectory)
            continue;
        const std::optional<QString> target = targetFor(inbox, entry.name);
        if (!target)
            continue;
        const bool importable = isImportable(inbox, *target);
        unpacked += entry.size;
        if (importable)
            copied += entry.size;
        plan.append({i, *target, importable});
    }
    if (unpacked > maxBytes)
        failMedia(QStringLiteral("The archive unpacks to %1; at most %2 can be imported")
                      .arg(megabytes(unpacked), megabytes(maxBytes)));
    checkFreeSpace(inbox, unpacked, mediaDir, copied);

    int skipped = 0;
    for (const Planned &entry : plan) {
        QFile file(entry.target);
        try {
            MediaFolders::ensureFolder(QFileInfo(entry.target).path());
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                failMedia(QStringLiteral("Could not write %1: %2").arg(entry.target, file.errorString()));
            // A link entry's bytes (the link's text) become a plain file: links are never made.
            archive.readTo(entry.index, file);
            SafeFile::flush(file, entry.target);
            file.close();
        } catch (const std::exception &) {
            // One bad entry (checksum, encryption, unknown method, a name the disk refuses)
            // costs only itself; what it left must not be imported.
            file.close();
            if (QFileInfo(entry.target).isFile())
                QFile::remove(entry.target);
            if (entry.importable)
                ++skipped;
        }
    }
    return skipped;
}

InboxImport::Count InboxImport::copyToMediaFolder(const QString &inbox, const QString &mediaDir)
{
    Count count;
    for (const QFileInfo &info : MediaFolders::topLevelFiles(inbox, QDir::NoSymLinks)) {
        if (!AudioExtensions::matches(info.filePath()))
            continue;
        const QString destination = QDir(mediaDir).filePath(info.fileName());
        try {
            SafeFile::replace(info.filePath(), destination);
        } catch (const std::exception &) {
            ++count.skipped;
            continue;
        }
        if (QFileInfo::exists(destination))
            ++count.imported;
    }
    return count;
}

} // namespace blorp
