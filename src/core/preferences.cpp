#include "core/preferences.h"

#include "core/app_identity.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace blorp {

namespace {

// Every file QSettings reads for this organisation and application, the user's first: the
// application's file and the organisation's fallback, in the user's and the system's folders.
QStringList filesRead()
{
    const QString name = AppIdentity::name();
    QStringList files;
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        files << folder + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".conf");
        files << folder + QLatin1Char('/') + name + QStringLiteral(".conf");
    }
    return files;
}

} // namespace

QString Preferences::filePath()
{
    return filesRead().constFirst();
}

QString Preferences::problem()
{
    for (const QString &file : filesRead()) {
        const QFileInfo info(file);
        if (info.exists() && !info.isFile())
            return QStringLiteral("%1 is not a regular file").arg(file);
    }
    return {};
}

QString Preferences::writeProblem()
{
    if (QString problem = Preferences::problem(); !problem.isEmpty())
        return problem;
    // What QSettings::isWritable() and status() would say, without making it read the file.
    const QFileInfo file(filePath());
    const bool writable = file.exists() ? file.isReadable() && file.isWritable()
                                        : QFileInfo(file.absolutePath()).isWritable();
    if (!writable)
        return QStringLiteral("the preferences file %1 is not writable").arg(file.filePath());
    return {};
}

std::unique_ptr<QSettings> Preferences::open()
{
    if (!problem().isEmpty())
        return nullptr;
    return std::make_unique<QSettings>(AppIdentity::name(), AppIdentity::name());
}

void Preferences::set(QSettings &settings, const QString &key, const QVariant &value)
{
    const QVariant stored = settings.value(key);
    bool same = false;
    if (stored.metaType() == value.metaType())
        same = stored == value;
    else if (stored.metaType() == QMetaType::fromType<QString>() && value.canConvert<QString>())
        same = stored.toString() == value.toString(); // a file gives plain values back as text
    if (!same)
        settings.setValue(key, value);
}

void Preferences::remove(QSettings &settings, const QString &key)
{
    if (settings.contains(key))
        settings.remove(key);
}

} // namespace blorp
