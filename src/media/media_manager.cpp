#include "media/media_manager.h"

#include "media/media_failure.h"
#include "media/media_folders.h"
#include "media/zip_archive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>
#include <type_traits>

namespace blorp {

namespace {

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
    for (const QFileInfo &info : MediaFolders::topLevelFiles(mediaDir))
        files.append({info.fileName(), info.filePath()});
    if (files.isEmpty())
        return 0;
    writeZipArchive(target, files, moment);
    return int(files.size());
}

int deleteTopLevelFiles(const QString &mediaDir)
{
    int deleted = 0;
    for (const QFileInfo &info : MediaFolders::topLevelFiles(mediaDir)) {
        if (info.fileName() == QLatin1String(MediaFolders::keptFileName))
            continue;
        QFile file(info.filePath());
        if (!file.remove())
            failMedia(QStringLiteral("Could not delete %1: %2").arg(info.filePath(), file.errorString()));
        ++deleted;
    }
    return deleted;
}

QString importReport(const InboxImport::Count &count)
{
    QString text = QString::fromLatin1("Successfully imported %1 audio files.").arg(count.imported);
    if (count.skipped > 0)
        text += QString::fromLatin1("\nSkipped %1 files that could not be read.").arg(count.skipped);
    return text;
}

} // namespace

bool MediaManager::isBusy()
{
    return operationRunning;
}

QCoro::Task<QString> MediaManager::userMediaDir()
{
    co_return MediaFolders::userMediaDir();
}

QCoro::Task<QString> MediaManager::_inboxDir()
{
    co_return MediaFolders::inboxDir();
}

QCoro::Task<void> MediaManager::_clearInbox()
{
    // Futures and their work are named locals: GCC 12 mishandles such temporaries in co_await.
    const QFuture<Outcome<void>> job = onWorker([] { MediaFolders::clearInbox(); });
    Outcome<void> outcome = co_await job;
    outcome.take();
}

QCoro::Task<InboxImport::Count> MediaManager::_convertAndImportFromInbox()
{
    const QString inbox = co_await _inboxDir();
    const QString mediaDir = co_await userMediaDir();
    const QFuture<Outcome<InboxImport::Count>> job
        = onWorker([inbox, mediaDir] { return InboxImport::copyToMediaFolder(inbox, mediaDir); });
    Outcome<InboxImport::Count> outcome = co_await job;
    co_return outcome.take();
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
        const QStringList extensions{QStringLiteral("zip")};
        const std::optional<QString> chosen = co_await prompts->pickFile(extensions);
        if (!chosen || chosen->isEmpty())
            co_return false;
        inboxUsed = true;
        co_await _clearInbox();
        const QString inbox = co_await _inboxDir();
        const QString mediaDir = co_await userMediaDir();
        const QString &archivePath = *chosen;
        const QFuture<Outcome<int>> unpacking = onWorker(
            [archivePath, inbox, mediaDir] { return InboxImport::unpack(archivePath, inbox, mediaDir); });
        Outcome<int> unpacked = co_await unpacking;
        const int unreadable = unpacked.take();
        InboxImport::Count count = co_await _convertAndImportFromInbox();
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
