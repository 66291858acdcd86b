#include "core/preferences.h"

#include "core/app_identity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <utility>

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

// What setSoon() holds until it is written, and the one timer that writes it.
class PendingWrites : public QObject
{
public:
    static PendingWrites &instance()
    {
        static auto *pending = new PendingWrites; // the timer lives as long as the event loop
        return *pending;
    }

    void set(const QString &key, const QVariant &value)
    {
        const auto same = std::find_if(
            _values.begin(), _values.end(), [&](const auto &entry) { return entry.first == key; });
        if (same != _values.end())
            same->second = value;
        else
            _values.append({key, value});
        schedule(Preferences::restAfter);
    }

    void settle()
    {
        if (!_values.isEmpty())
            schedule(std::chrono::milliseconds(0));
    }

    void flush()
    {
        _timer.stop();
        if (_values.isEmpty())
            return;
        const auto values = std::exchange(_values, {});
        if (const std::unique_ptr<QSettings> settings = Preferences::open()) {
            for (const auto &[key, value] : values)
                Preferences::set(*settings, key, value);
        }
        _lastWrite.start();
    }

private:
    PendingWrites()
    {
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, &PendingWrites::flush);
        if (QCoreApplication::instance())
            connect(
                QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &PendingWrites::flush);
    }

    void schedule(std::chrono::milliseconds after)
    {
        using std::chrono::milliseconds;
        milliseconds due = after;
        if (_lastWrite.isValid())
            due = std::max(due, Preferences::writeGap - milliseconds(_lastWrite.elapsed()));
        _timer.start(std::max(due, milliseconds(0)));
    }

    QList<std::pair<QString, QVariant>> _values;
    QTimer _timer;
    QElapsedTimer _lastWrite;
};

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

void Preferences::setSoon(const QString &key, const QVariant &value)
{
    PendingWrites::instance().set(key, value);
}

void Preferences::settle()
{
    PendingWrites::instance().settle();
}

void Preferences::flushPending()
{
    PendingWrites::instance().flush();
}

void Preferences::remove(QSettings &settings, const QString &key)
{
    if (settings.contains(key))
        settings.remove(key);
}

} // namespace blorp
