#include "media/media_manager.h"

#include "media/zip_archive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>
#include <stdexcept>
#include <type_traits>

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

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    return bytes;
}

void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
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

// Writes the archive of the folder's top-level files; the number of files, 0 when there
// were none, in which case nothing is written.
int writeArchive(const QString &mediaDir, const QString &target, const QDateTime &moment)
{
    QList<ZipInputFile> files;
    for (const QFileInfo &info : topLevelFiles(mediaDir))
        files.append({info.fileName(), readWholeFile(info.filePath())});
    if (files.isEmpty())
        return 0;
    writeWholeFile(target, encodeZipArchive(files, moment));
    return int(files.size());
}

void unpackIntoInbox(const QString &archivePath, const QString &inbox)
{
    const ZipArchiveReader archive(readWholeFile(archivePath));
    for (qint64 i = 0; i < archive.count(); ++i) {
        const ZipArchiveReader::Entry entry = archive.entry(i);
        if (entry.isDirectory)
            continue;
        const std::optional<QString> target = MediaManager::_inboxTarget(inbox, entry.name);
        if (!target)
            continue;
        ensureFolder(QFileInfo(*target).path());
        // A link entry's bytes (the link's text) become a plain file: links are never made.
        const QByteArray bytes = archive.read(i);
        QFile file(*target);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.flush())
            fail(QStringLiteral("Could not write %1: %2").arg(*target, file.errorString()));
    }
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

std::shared_ptr<MediaDialogs> orDefault(std::shared_ptr<MediaDialogs> dialogs)
{
    return dialogs ? std::move(dialogs) : std::make_shared<QtMediaDialogs>();
}

} // namespace

const QStringList &MediaManager::audioExtensions()
{
    static const QStringList extensions{QStringLiteral(".wav"), QStringLiteral(".aiff"),
        QStringLiteral(".mp3"), QStringLiteral(".mp4"), QStringLiteral(".m4a")};
    return extensions;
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
    if (!out.commit())
        fail(QStringLiteral("Could not write %1: %2").arg(target, out.errorString()));
}

QCoro::Task<int> MediaManager::_convertAndImportFromInbox(QWidget *)
{
    const QString inbox = co_await _inboxDir();
    const QString mediaDir = co_await userMediaDir();
    const QFuture<Outcome<int>> job = onWorker([inbox, mediaDir] {
        int arrived = 0;
        for (const QFileInfo &info : topLevelFiles(inbox, QDir::NoSymLinks)) {
            if (!isAcceptedAudio(info.filePath()))
                continue;
            const QString destination = QDir(mediaDir).filePath(info.fileName());
            try {
                _replaceFile(info.filePath(), destination);
            } catch (const std::exception &) {
                continue; // skipped without a message, and not counted
            }
            if (QFileInfo::exists(destination))
                ++arrived;
        }
        return arrived;
    });
    Outcome<int> outcome = co_await job;
    co_return outcome.take();
}

void MediaManager::_showDialog(
    QWidget *context, MediaDialogs &dialogs, const QString &title, const QString &message)
{
    if (context)
        dialogs.showMessage(context, title, message);
}

QCoro::Task<bool> MediaManager::_showConfirmDialog(QWidget *context, MediaDialogs &dialogs)
{
    if (!context)
        co_return false;
    const QString title = QStringLiteral("Delete All Media");
    const QString question
        = QStringLiteral("Are you sure you want to delete ALL media files?\nThis cannot be undone!");
    co_return co_await dialogs.confirm(context, title, question);
}

QCoro::Task<bool> MediaManager::saveMediaToZip(QWidget *context, std::shared_ptr<MediaDialogs> dialogs)
{
    const QPointer<QWidget> screen(context);
    const std::shared_ptr<MediaDialogs> ui = orDefault(std::move(dialogs));
    try {
        const QDateTime moment = QDateTime::currentDateTime();
        const QString archiveName
            = QString::fromLatin1("quonk_media_%1.zip").arg(QString::number(moment.toMSecsSinceEpoch()));
        const std::optional<QString> downloads = downloadsDir();
        if (!downloads) {
            _showDialog(
                screen, *ui, QLatin1String("Error"), QLatin1String("Could not find Downloads directory"));
            co_return false;
        }
        const QString target = QDir(*downloads).filePath(archiveName);
        const QString mediaDir = co_await userMediaDir();
        const QFuture<Outcome<int>> job = onWorker([=] { return writeArchive(mediaDir, target, moment); });
        Outcome<int> outcome = co_await job;
        const int saved = outcome.take();
        if (saved == 0) {
            _showDialog(
                screen, *ui, QLatin1String("No Media"), QLatin1String("No media files found to save."));
            co_return false;
        }
        _showDialog(screen, *ui, QLatin1String("Success"),
            QString::fromLatin1("Saved %1 media files to:\n%2").arg(saved).arg(target));
        co_return true;
    } catch (const std::exception &error) {
        _showDialog(screen, *ui, QLatin1String("Error"),
            QLatin1String("Failed to save media: ") + failureText(error));
        co_return false;
    }
}

QCoro::Task<bool> MediaManager::loadMediaFromZip(QWidget *context, std::shared_ptr<MediaDialogs> dialogs)
{
    const QPointer<QWidget> screen(context);
    const std::shared_ptr<MediaDialogs> ui = orDefault(std::move(dialogs));
    try {
        if (!screen)
            co_return false;
        const QStringList extensions = archiveExtensions();
        const std::optional<QString> chosen = co_await ui->pickFile(screen, extensions);
        if (!chosen || chosen->isEmpty())
            co_return false;
        co_await _clearInbox();
        const QString inbox = co_await _inboxDir();
        const QString archivePath = *chosen;
        const QFuture<Outcome<void>> unpacking
            = onWorker([archivePath, inbox] { unpackIntoInbox(archivePath, inbox); });
        Outcome<void> unpacked = co_await unpacking;
        unpacked.take();
        const int imported = co_await _convertAndImportFromInbox(screen);
        co_await _clearInbox();
        _showDialog(screen, *ui, QLatin1String("Import Complete"),
            QString::fromLatin1("Successfully imported %1 audio files.").arg(imported));
        co_return true;
    } catch (const std::exception &error) {
        _showDialog(screen, *ui, QLatin1String("Error"),
            QLatin1String("Failed to load media: ") + failureText(error));
        co_return false;
    }
}

QCoro::Task<bool> MediaManager::deleteAllMedia(QWidget *context, std::shared_ptr<MediaDialogs> dialogs)
{
    const QPointer<QWidget> screen(context);
    const std::shared_ptr<MediaDialogs> ui = orDefault(std::move(dialogs));
    try {
        // Awaited into a variable: GCC 12 miscompiles co_await inside a condition.
        const bool confirmed = co_await _showConfirmDialog(screen, *ui);
        if (!confirmed)
            co_return false;
        const QString mediaDir = co_await userMediaDir();
        const QFuture<Outcome<int>> job = onWorker([mediaDir] { return deleteTopLevelFiles(mediaDir); });
        Outcome<int> outcome = co_await job;
        const int deleted = outcome.take();
        _showDialog(screen, *ui, QLatin1String("Deleted"),
            QString::fromLatin1("Deleted %1 media files from:\n%2").arg(deleted).arg(mediaDir));
        co_return true;
    } catch (const std::exception &error) {
        _showDialog(screen, *ui, QLatin1String("Error"),
            QLatin1String("Failed to delete media: ") + failureText(error));
        co_return false;
    }
}

} // namespace blorp
