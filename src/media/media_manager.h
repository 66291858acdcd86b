#pragma once

#include "media/media_dialogs.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QWidget;

namespace blorp {

// The user media folder ("quonk_media" in the application-support folder): export to a
// ZIP archive in Downloads, import of audio files from a chosen ZIP archive through the
// inbox ("quonk_inbox"), and deletion. Each user-facing operation tells its outcome in a
// dialog over `context`, unless `context` is gone by then, and yields true only when it
// completed. `dialogs` defaults to the real Qt dialogs.
class MediaManager
{
public:
    static constexpr auto mediaFolderName = "quonk_media";
    static constexpr auto inboxFolderName = "quonk_inbox";
    static constexpr auto keptFileName = ".initialized";
    static const QStringList &audioExtensions(); // ".wav", ".aiff", ".mp3", ".mp4", ".m4a"

    static QCoro::Task<QString> userMediaDir();

    static QCoro::Task<bool> saveMediaToZip(QWidget *context, std::shared_ptr<MediaDialogs> dialogs = {});
    static QCoro::Task<bool> loadMediaFromZip(QWidget *context, std::shared_ptr<MediaDialogs> dialogs = {});
    static QCoro::Task<bool> deleteAllMedia(QWidget *context, std::shared_ptr<MediaDialogs> dialogs = {});

    // The parts below are public for tests.
    static QCoro::Task<QString> _appSupportDir();
    static QCoro::Task<QString> _inboxDir();
    static QCoro::Task<void> _clearInbox();
    // Copies the accepted audio files at the top of the inbox into the user media folder;
    // the number that arrived.
    static QCoro::Task<int> _convertAndImportFromInbox(QWidget *context);

    // Where an archive entry goes inside `inbox`, or nothing when it would land outside it
    // (absolute name, drive letter, ".." climbing out; "\" counts as a separator).
    static std::optional<QString> _inboxTarget(const QString &inbox, const QString &entryName);
    // Replaces `target` by a copy of `source` through a temporary file beside the target,
    // so that a failed copy leaves an existing target as it was. Throws std::runtime_error.
    static void _replaceFile(const QString &source, const QString &target);

    // Shows an information dialog over `context` if it is still there; does not wait for it.
    static void _showDialog(
        QWidget *context, MediaDialogs &dialogs, const QString &title, const QString &message);
    // Asks the deletion question; false when `context` is gone or for anything but "Confirm".
    static QCoro::Task<bool> _showConfirmDialog(QWidget *context, MediaDialogs &dialogs);
};

} // namespace blorp
