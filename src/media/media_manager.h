#pragma once

#include "media/inbox_import.h"
#include "media/media_prompts.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

class QObject;

namespace blorp {

// The user media folder ("quonk_media" in the application-support folder): export to a
// ZIP archive in Downloads, import of audio files from a chosen ZIP archive through the
// inbox ("quonk_inbox"), and deletion. Each user-facing operation tells its outcome through
// `prompts`, unless its calling screen `context` is gone by then, and yields true only when it
// completed. One operation runs at a time: a call while another runs is ignored (false, and
// nothing shown), because they would share the inbox and the folder. The file work runs on
// the thread pool (MediaFolders, InboxImport, SafeFile), so the window stays responsive.
class MediaManager
{
public:
    static QCoro::Task<QString> userMediaDir();

    static QCoro::Task<bool> saveMediaToZip(QObject *context, std::shared_ptr<MediaPrompts> prompts);
    static QCoro::Task<bool> loadMediaFromZip(QObject *context, std::shared_ptr<MediaPrompts> prompts);
    static QCoro::Task<bool> deleteAllMedia(QObject *context, std::shared_ptr<MediaPrompts> prompts);
    // True while one of the three operations above runs.
    static bool isBusy();

private:
    static QCoro::Task<QString> _inboxDir();
    static QCoro::Task<void> _clearInbox();
    // Copies the accepted audio files at the top of the inbox into the user media folder.
    static QCoro::Task<InboxImport::Count> _convertAndImportFromInbox();

    // Shows an information dialog if `context` is still there; does not wait for it.
    static void _showDialog(
        QObject *context, MediaPrompts &prompts, const QString &title, const QString &message);
    // Asks the deletion question; false when `context` is gone or for anything but "Confirm".
    static QCoro::Task<bool> _showConfirmDialog(QObject *context, MediaPrompts &prompts);
};

} // namespace blorp
