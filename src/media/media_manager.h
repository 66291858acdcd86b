#pragma once

#include "media/media_prompts.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QObject;

namespace blorp {

// The user media folder ("quonk_media" in the application-support folder): export to a
// ZIP archive in Downloads, import of audio files from a chosen ZIP archive through the
// inbox ("quonk_inbox"), and deletion. Each user-facing operation tells its outcome through
// `prompts`, unless its calling screen `context` is gone by then, and yields true only when it
// completed. One operation runs at a time: a call while another runs is ignored (false, and
// nothing shown), because they would share the inbox and the folder.
class MediaManager
{
public:
    static constexpr auto mediaFolderName = "quonk_media";
    static constexpr auto inboxFolderName = "quonk_inbox";
    static constexpr auto keptFileName = ".initialized";
    static const QStringList &audioExtensions(); // ".wav", ".aiff", ".mp3", ".mp4", ".m4a"

    // Archives above these are refused before anything is written.
    static constexpr qint64 maxImportEntries = 10000;
    static constexpr qint64 maxImportBytes = qint64(2) << 30; // unpacked, all entries together
    // Kept free on the disk beyond what an import writes.
    static constexpr qint64 freeSpaceReserve = qint64(1) << 20;

    static QCoro::Task<QString> userMediaDir();

    static QCoro::Task<bool> saveMediaToZip(QObject *context, std::shared_ptr<MediaPrompts> prompts);
    static QCoro::Task<bool> loadMediaFromZip(QObject *context, std::shared_ptr<MediaPrompts> prompts);
    static QCoro::Task<bool> deleteAllMedia(QObject *context, std::shared_ptr<MediaPrompts> prompts);
    // True while one of the three operations above runs.
    static bool isBusy();

    // The parts below are public for tests.
    struct ImportCount
    {
        int imported = 0; // arrived in the user media folder
        int skipped = 0; // audio files that could not be unpacked or copied
    };

    static QCoro::Task<QString> _appSupportDir();
    static QCoro::Task<QString> _inboxDir();
    static QCoro::Task<void> _clearInbox();
    // Copies the accepted audio files at the top of the inbox into the user media folder;
    // the number that arrived.
    static QCoro::Task<int> _convertAndImportFromInbox(QObject *context);
    // The same, also counting the files that could not be copied.
    static QCoro::Task<ImportCount> _importFromInbox();

    // Where an archive entry goes inside `inbox`, or nothing when it would land outside it
    // (absolute name, drive letter, ".." climbing out; "\" counts as a separator).
    static std::optional<QString> _inboxTarget(const QString &inbox, const QString &entryName);
    // Replaces `target` by a copy of `source` through a temporary file beside the target,
    // so that a failed copy leaves an existing target as it was. Throws std::runtime_error.
    static void _replaceFile(const QString &source, const QString &target);

    // Shows an information dialog if `context` is still there; does not wait for it.
    static void _showDialog(
        QObject *context, MediaPrompts &prompts, const QString &title, const QString &message);
    // Asks the deletion question; false when `context` is gone or for anything but "Confirm".
    static QCoro::Task<bool> _showConfirmDialog(QObject *context, MediaPrompts &prompts);
};

} // namespace blorp
