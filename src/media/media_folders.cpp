#include "media/media_folders.h"

#include "media/media_failure.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace blorp {

QString MediaFolders::appSupportDir()
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty())
        failMedia(QStringLiteral("Could not find the application support directory"));
    return path;
}

QString MediaFolders::ensureFolder(const QString &path)
{
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        failMedia(QStringLiteral("Could not create folder %1").arg(path));
    return path;
}

QString MediaFolders::userMediaDir()
{
    return ensureFolder(QDir(appSupportDir()).filePath(QLatin1String(mediaFolderName)));
}

QString MediaFolders::inboxDir()
{
    return ensureFolder(QDir(appSupportDir()).filePath(QLatin1String(inboxFolderName)));
}

void MediaFolders::clearInbox()
{
    const QString inbox = inboxDir();
    if (!QDir(inbox).removeRecursively())
        failMedia(QStringLiteral("Could not empty %1").arg(inbox));
    ensureFolder(inbox);
}

QFileInfoList MediaFolders::topLevelFiles(const QString &folder, QDir::Filters extra)
{
    QDir dir(folder);
    if (!dir.exists())
        failMedia(QStringLiteral("Folder %1 does not exist").arg(folder));
    return dir.entryInfoList(QDir::Files | QDir::Hidden | extra, QDir::NoSort);
}

} // namespace blorp
