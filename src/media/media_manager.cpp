#include "media/media_manager.h"

#include "media/zip_archive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <unistd.h>

namespace blorp {

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

QString failureText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// The result of work done on the thread pool; take() raises its failure on the caller's side.
template <typename Result> struct Outcome
{
    std::optional<Result> value;
    std::exception_ptr failure;

    Result take()
    {
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }
};

template <> struct Outcome<void>
{
    std::exception_ptr failure;

    void take()
    {
        if (failure)
            std::rethrow_exception(failure);
    }
};

// Runs blocking file and archive work on the thread pool, so the window stays responsive
// while large archives are read or written. A plain function on purpose: GCC 12 destroys
// by-value arguments of a coroutine called inside co_await twice.
template <typename Work> QFuture<Outcome<std::invoke_result_t<Work>>> onWorker(Work work)
{
    using Result = std::invoke_result_t<Work>;
    return QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome<Result> outcome;
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                outcome.value.emplace(work());
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
}

// The three user-facing operations share the inbox and the folder: one at a time. Touched
// only on the UI thread.
bool operationRunning = false;

class OperationSlot
{
public:
    OperationSlot()
        : _held(!operationRunning)
    {
        operationRunning = true;
    }
    ~OperationSlot()
    {
        if (_held)
            operationRunning = false;
    }
    OperationSlot(const OperationSlot &) = delete;
    OperationSlot &operator=(const OperationSlot &) = delete;

    bool held() const { return _held; }

private:
    bool _held;
};

QString ensureFolder(const QString &path)
{
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        fail(QStringLiteral("Could not create folder %1").arg(path));
    return path;
}

// Files at the top of a folder, hidden ones included, in the order the listing gives them.
QFileInfoList topLevelFiles(const QString &folder, QDir::Filters extra = {})
{
    QDir dir(folder);
    if (!dir.exists())
        fail(QStringLiteral("Folder %1 does not exist").arg(folder));
    return dir.entryInfoList(QDir::Files | QDir::Hidden | extra, QDir::NoSort);
}

// Qt 6.4 writes the last buffered piece inside QFileDevice::close() and ignores that write's
// error, so a full disk would go unnoticed: flush and check first.
void flushOrFail(QFileDevice &file, const QString &path)
{
    if (!file.flush())
        fail(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

// Renames a complete, durable copy over the target; on any failure the target stays as it was.
void commitOrFail(QSaveFile &file, const QString &path)
{
    QString reason;
    if (!file.flush())
        reason = file.errorString();
    else if (::fsync(file.handle()) != 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    if (!reason.isEmpty()) {
        file.cancelWriting();
        fail(QStringLiteral("Could not write %1: %2").arg(path, reason));
    }
    if (!file.commit())
        fail(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

std::optional<QString> downloadsDir()
{
    // Qt names the usual place even when there is no such folder.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

// Writes the archive of the folder's top-level files, reading one file at a time; the number
// of files, 0 when there were none, in which case nothing is written.
int writeArchive(const QString &mediaDir, const QString &target, const QDateTime &moment)
{
    QList<ZipInputFile> files;
    for (const QFileInfo &info : topLevelFiles(mediaDir))
        files.append({info.fileName(), info.filePath()});
    if (files.isEmpty())
        return 0;
    writeZipArchive(target, files, moment);
    return int(files.size());
}

bool isAcceptedAudio(const QString &path)
{
    const QString lower = path.toLower();
    for (const QString &extension : MediaManager::audioExtensions()) {
        if (lower.endsWith(extension))
            return true;
    }
    return false;
}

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
        if (available >= 0 && needed + MediaManager::freeSpaceReserve > available)
            fail(QStringLiteral("Not enough free space: the import needs %1, %2 are free")
                     .arg(megabytes(needed + MediaManager::freeSpaceReserve), megabytes(available)));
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
    return QFileInfo(target).path() == inbox && isAcceptedAudio(target);
}

// Unpacks the archive into the inbox, one entry at a time; the number of importable entries
// that could not be unpacked. Throws for an archive that cannot be read or is over the limits,
// before anything is written.
int unpackIntoInbox(const QString &archivePath, const QString &inbox, const QString &mediaDir)
{
    const ZipArchiveReader archive = ZipArchiveReader::openFile(archivePath);
    const qint64 count = archive.count();
    if (count > MediaManager::maxImportEntries)
        fail(QStringLiteral("The archive holds %1 entries; at most %2 can be imported")
                 .arg(count)
                 .arg(MediaManager::maxImportEntries));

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
        const std::optional<QString> target = MediaManager::_inboxTarget(inbox, entry.name);
        if (!target)
            continue;
        const bool importable = isImportable(inbox, *target);
        unpacked += entry.size;
        if (importable)
            copied += entry.size;
        plan.append({i, *target, importable});
    }
    if (unpacked > MediaManager::maxImportBytes)
        fail(QStringLiteral("The archive unpacks to %1; at most %2 can be imported")
                 .arg(megabytes(unpacked), megabytes(MediaManager::maxImportBytes)));
    checkFreeSpace(inbox, unpacked, mediaDir, copied);

    int skipped = 0;
    for (const Planned &entry : plan) {
        QFile file(entry.target);
        try {
            ensureFolder(QFileInfo(entry.target).path());
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                fail(QStringLiteral("Could not write %1: %2").arg(entry.target, file.errorString()));
            // A link entry's bytes (the link's text) become a plain file: links are never made.
            archive.readTo(entry.index, file);
            flushOrFail(file, entry.target);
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

MediaManager::ImportCount copyFromInbox(const QString &inbox, const QString &mediaDir)
{
    MediaManager::ImportCount count;
    for (const QFileInfo &info : topLevelFiles(inbox, QDir::NoSymLinks)) {
        if (!isAcceptedAudio(info.filePath()))
            continue;
        const QString destination = QDir(mediaDir).filePath(info.fileName());
        try {
            MediaManager::_replaceFile(info.filePath(), destination);
        } catch (const std::exception &) {
            ++count.skipped;
            continue;
        }
        if (QFileInfo::exists(destination))
            ++count.imported;
    }
    return count;
}

int deleteTopLevelFiles(const QString &mediaDir)
{
    int deleted = 0;
    for (const QFileInfo &info : topLevelFiles(mediaDir)) {
        if (info.fileName() == QLatin1String(MediaManager::keptFileName))
            continue;
        QFile file(info.filePath());
        if (!file.remove())
            fail(QStringLiteral("Could not delete %1: %2").arg(info.filePath(), file.errorString()));
        ++deleted;
    }
    return deleted;
}

QStringList archiveExtensions()
{
    return {QStringLiteral("zip")};
}

QString importReport(const MediaManager::ImportCount &count)
{
    QString text = QString::fromLatin1("Successfully imported %1 audio files.").arg(count.imported);
    if (count.skipped > 0)
        text += QString::fromLatin1("\nSkipped %1 files that could not be read.").arg(count.skipped);
    return text;
}

} // namespace

const QStringList &MediaManager::audioExtensions()
{
    static const QStringList extensions{QStringLiteral(".wav"), QStringLiteral(".aiff"),
        QStringLiteral(".mp3"), QStringLiteral(".mp4"), QStringLiteral(".m4a")};
    return extensions;
}

bool MediaManager::isBusy()
{
    return operationRunning;
}

QCoro::Task<QString> MediaManager::_appSupportDir()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        fail(QLatin1String("Could not find the application support directory"));
    co_return path;
}

QCoro::Task<QString> MediaManager::userMediaDir()
{
    const QString base = co_await _appSupportDir();
    co_return ensureFolder(QDir(base).filePath(QLatin1String(mediaFolderName)));
}

QCoro::Task<QString> MediaManager::_inboxDir()
{
    const QString base = co_await _appSupportDir();
    co_return ensureFolder(QDir(base).filePath(QLatin1String(inboxFolderName)));
}

QCoro::Task<void> MediaManager::_clearInbox()
{
    const QString inbox = co_await _inboxDir();
    // Futures and their work are named locals: GCC 12 mishandles such temporaries in co_await.
    const QFuture<Outcome<void>> job = onWorker([inbox] {
        if (!QDir(inbox).removeRecursively())
            fail(QString::fromLatin1("Could not empty %1").arg(inbox));
        ensureFolder(inbox);
    });
    Outcome<void> outcome = co_await job;
    outcome.take();
}

std::optional<QString> MediaManager::_inboxTarget(const QString &inbox, const QString &entryName)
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

void MediaManager::_replaceFile(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Could not read %1: %2").arg(source, in.errorString()));
    // Written beside the target and renamed over it only once complete.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Could not write %1: %2").arg(target, out.errorString()));
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0) {
            out.cancelWriting();
            fail(QStringLiteral("Could not read %1: %2").arg(source, in.errorString()));
        }
        if (n == 0)
            break;
        if (out.write(chunk.constData(), n) != n) {
            const QString reason = out.errorString();
            out.cancelWriting();
            fail(QStringLiteral("Could not write %1: %2").arg(target, reason));
        }
    }
    commitOrFail(out, target);
}

QCoro::Task<MediaManager::ImportCount> MediaManager::_importFromInbox()
{
    const QString inbox = co_await _inboxDir();
    const QString mediaDir = co_await userMediaDir();
    const QFuture<Outcome<ImportCount>> job
        = onWorker([inbox, mediaDir] { return copyFromInbox(inbox, mediaDir); });
    Outcome<ImportCount> outcome = co_await job;
    co_return outcome.take();
}

QCoro::Task<int> MediaManager::_convertAndImportFromInbox(QObject *)
{
    const ImportCount count = co_await _importFromInbox();
    co_return count.imported;
}

void MediaManager::_showDialog(
    QObject *context, MediaPrompts &prompts, const QString &title, const QString &message)
{
    if (context)
        prompts.showMessage(title, message);
}

QCoro::Task<bool> MediaManager::_showConfirmDialog(QObject *context, MediaPrompts &prompts)
{
    if (!context)
        co_return false;
    const QString title = QStringLiteral("Delete All Media");
    const QString question
        = QStringLiteral("Are you sure you want to delete ALL media files?\nThis cannot be undone!");
    co_return co_await prompts.confirm(title, question);
}

QCoro::Task<bool> MediaManager::saveMediaToZip(QObject *context, std::shared_ptr<MediaPrompts> prompts)
{
    const OperationSlot slot;
    if (!slot.held())
        co_return false;
    const QPointer<QObject> screen(context);
    try {
        const QDateTime moment = QDateTime::currentDateTime();
        const QString archiveName
            = QString::fromLatin1("quonk_media_%1.zip").arg(QString::number(moment.toMSecsSinceEpoch()));
        const std::optional<QString> downloads = downloadsDir();
        if (!downloads) {
            _showDialog(screen, *prompts, QLatin1String("Error"),
                QLatin1String("Could not find Downloads directory"));
            co_return false;
        }
        const QString target = QDir(*downloads).filePath(archiveName);
        const QString mediaDir = co_await userMediaDir();
        const QFuture<Outcome<int>> job = onWorker([=] { return writeArchive(mediaDir, target, moment); });
        Outcome<int> outcome = co_await job;
        const int saved = outcome.take();
        if (saved == 0) {
            _showDialog(
                screen, *prompts, QLatin1String("No Media"), QLatin1String("No media files found to save."));
            co_return false;
        }
        _showDialog(screen, *prompts, QLatin1String("Success"),
            QString::fromLatin1("Saved %1 media files to:\n%2").arg(saved).arg(target));
        co_return true;
    } catch (const std::exception &error) {
        _showDialog(screen, *prompts, QLatin1String("Error"),
            QLatin1String("Failed to save media: ") + failureText(error));
        co_return false;
    }
}

QCoro::Task<bool> MediaManager::loadMediaFromZip(QObject *context, std::shared_ptr<MediaPrompts> prompts)
{
    const OperationSlot slot;
    if (!slot.held())
        co_return false;
    const QPointer<QObject> screen(context);
    bool inboxUsed = false;
    QString failure;
    try {
        if (!screen)
            co_return false;
        const QStringList extensions = archiveExtensions();
        const std::optional<QString> chosen = co_await prompts->pickFile(extensions);
        if (!chosen || chosen->isEmpty())
            co_return false;
        inboxUsed = true;
        co_await _clearInbox();
        const QString inbox = co_await _inboxDir();
        const QString mediaDir = co_await userMediaDir();
        const QString archivePath = *chosen;
        const QFuture<Outcome<int>> unpacking = onWorker(
            [archivePath, inbox, mediaDir] { return unpackIntoInbox(archivePath, inbox, mediaDir); });
        Outcome<int> unpacked = co_await unpacking;
        const int unreadable = unpacked.take();
        ImportCount count = co_await _importFromInbox();
        count.skipped += unreadable;
        co_await _clearInbox();
        _showDialog(screen, *prompts, QLatin1String("Import Complete"), importReport(count));
        co_return true;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // Whatever the failure left in the inbox goes too, so a failed import cannot keep the
    // disk full. A failure to empty it changes nothing about the message.
    if (inboxUsed) {
        try {
            co_await _clearInbox();
        } catch (const std::exception &) { }
    }
    _showDialog(screen, *prompts, QLatin1String("Error"), QLatin1String("Failed to load media: ") + failure);
    co_return false;
}

QCoro::Task<bool> MediaManager::deleteAllMedia(QObject *context, std::shared_ptr<MediaPrompts> prompts)
{
    const OperationSlot slot;
    if (!slot.held())
        co_return false;
    const QPointer<QObject> screen(context);
    try {
        // Awaited into a variable: GCC 12 miscompiles co_await inside a condition.
        const bool confirmed = co_await _showConfirmDialog(screen, *prompts);
        if (!confirmed)
            co_return false;
        const QString mediaDir = co_await userMediaDir();
        const QFuture<Outcome<int>> job = onWorker([mediaDir] { return deleteTopLevelFiles(mediaDir); });
        Outcome<int> outcome = co_await job;
        const int deleted = outcome.take();
        _showDialog(screen, *prompts, QLatin1String("Deleted"),
            QString::fromLatin1("Deleted %1 media files from:\n%2").arg(deleted).arg(mediaDir));
        co_return true;
    } catch (const std::exception &error) {
        _showDialog(screen, *prompts, QLatin1String("Error"),
            QLatin1String("Failed to delete media: ") + failureText(error));
        co_return false;
    }
}

} // namespace blorp
