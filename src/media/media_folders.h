#pragma once

#include <QDir>
#include <QFileInfoList>
#include <QString>

namespace blorp {

// The folders of the media library inside the application-support folder, and the listing
// every media operation works from. Blocking file-system work: run it on a worker.
namespace MediaFolders {

inline constexpr auto mediaFolderName = "quonk_media";
inline constexpr auto inboxFolderName = "quonk_inbox";
// Never deleted from the user media folder.
inline constexpr auto keptFileName = ".initialized";

// The platform's application-support folder; throws when there is none.
QString appSupportDir();
// `path`, created with its parents when it is not a folder yet; throws when it cannot be.
QString ensureFolder(const QString &path);
// The user media folder and the inbox, created first when missing.
QString userMediaDir();
QString inboxDir();
// Deletes the inbox with everything in it and makes it again, empty.
void clearInbox();

// Files at the top of a folder, hidden ones included, in the order the listing gives them;
// throws when the folder does not exist.
QFileInfoList topLevelFiles(const QString &folder, QDir::Filters extra = {});

} // namespace MediaFolders

} // namespace blorp
