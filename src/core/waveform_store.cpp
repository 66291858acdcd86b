#include "core/waveform_store.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QSettings preferences()
{
    return QSettings(QStringLiteral("Blorptastic"), QStringLiteral("Blorptastic"));
}

struct PendingWrites
{
    QMutex mutex;
    QHash<QString, QString> entries; // written, not yet on disk
    bool flushing = false;
    QFuture<void> flush;
};

PendingWrites &pending()
{
    static PendingWrites p;
    return p;
}

// Runs on a worker until nothing is left to write; writes arriving meanwhile join the next batch.
void flushAll()
{
    PendingWrites &p = pending();
    for (;;) {
        QHash<QString, QString> batch;
        {
            QMutexLocker lock(&p.mutex);
            if (p.entries.isEmpty()) {
                p.flushing = false;
                return;
            }
            batch = p.entries;
        }
        {
            QSettings settings = preferences();
            for (auto it = batch.cbegin(); it != batch.cend(); ++it)
                settings.setValue(it.key(), it.value());
            settings.sync();
        }
        QMutexLocker lock(&p.mutex);
        for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
            const auto now = p.entries.constFind(it.key());
            if (now != p.entries.cend() && *now == it.value())
                p.entries.erase(now);
        }
    }
}

} // namespace

std::optional<QString> WaveformStore::read(const QString &key)
{
    {
        PendingWrites &p = pending();
        QMutexLocker lock(&p.mutex);
        const auto it = p.entries.constFind(key);
        if (it != p.entries.cend())
            return *it;
    }
    const QVariant value = preferences().value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void WaveformStore::write(const QString &key, const QString &value)
{
    PendingWrites &p = pending();
    QMutexLocker lock(&p.mutex);
    p.entries.insert(key, value);
    if (!p.flushing) {
        p.flushing = true;
        p.flush = QtConcurrent::run(flushAll);
    }
}

void WaveformStore::waitForWrites()
{
    PendingWrites &p = pending();
    for (;;) {
        QFuture<void> flush;
        {
            QMutexLocker lock(&p.mutex);
            if (!p.flushing && p.entries.isEmpty())
                return;
            flush = p.flush;
        }
        flush.waitForFinished();
    }
}
