#include "core/preference_cache.h"

#include "core/preferences.h"

#include <QCoreApplication>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace blorp {

namespace {

struct Store
{
    QMutex mutex;
    bool loaded = false;
    QHash<QString, QString> memory; // every entry as this process sees it
    QHash<QString, QString> unsaved; // written, not yet on disk
    bool flushing = false;
    QFuture<void> flush;
};

// Writes reach the disk only while the application runs: a clip decoded as the process ends
// (the engine is a static, taken down after the application) keeps its entry in memory; the
// application waits for the flushes it saw started.
bool diskOpen()
{
    return QCoreApplication::instance() && !QCoreApplication::closingDown();
}

// Never destroyed: the engine's decoding worker may still write the loudness of a clip while
// the process's statics are taken down (the application's engine is one of them).
Store &store()
{
    static auto *s = new Store;
    return *s;
}

bool cached(const QString &key)
{
    return std::any_of(PreferenceCache::keyPrefixes.begin(), PreferenceCache::keyPrefixes.end(),
        [&key](const char *prefix) { return key.startsWith(QLatin1String(prefix)); });
}

// Called with the mutex held.
void loadOnce(Store &s)
{
    if (s.loaded)
        return;
    // A store that cannot be opened leaves the cache in memory only, for this run.
    if (const std::unique_ptr<QSettings> settings = Preferences::open()) {
        for (const QString &key : settings->allKeys())
            if (cached(key))
                s.memory.insert(key, settings->value(key).toString());
    }
    s.memory.insert(s.unsaved);
    s.loaded = true;
}

// Runs on a worker until nothing is left to write; writes arriving meanwhile join the next batch.
void flushAll()
{
    Store &s = store();
    for (;;) {
        QHash<QString, QString> batch;
        {
            QMutexLocker lock(&s.mutex);
            if (s.unsaved.isEmpty() || !diskOpen()) {
                s.flushing = false;
                return;
            }
            batch.swap(s.unsaved);
        }
        const std::unique_ptr<QSettings> settings = Preferences::open();
        if (!settings)
            continue; // kept in memory only
        for (auto it = batch.cbegin(); it != batch.cend(); ++it)
            settings->setValue(it.key(), it.value());
        settings->sync();
    }
}

} // namespace

void PreferenceCache::preload()
{
    QThreadPool::globalInstance()->start([] {
        Store &s = store();
        QMutexLocker lock(&s.mutex);
        loadOnce(s);
    });
}

std::optional<QString> PreferenceCache::read(const QString &key)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    loadOnce(s);
    const auto it = s.memory.constFind(key);
    if (it == s.memory.cend())
        return std::nullopt;
    return *it;
}

void PreferenceCache::write(const QString &key, const QString &value)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.memory.insert(key, value);
    s.unsaved.insert(key, value);
    if (!s.flushing && diskOpen()) {
        s.flushing = true;
        s.flush = QtConcurrent::run(flushAll);
    }
}

void PreferenceCache::waitForWrites()
{
    Store &s = store();
    for (;;) {
        QFuture<void> flush;
        {
            QMutexLocker lock(&s.mutex);
            if (!s.flushing)
                return;
            flush = s.flush;
        }
        flush.waitForFinished();
    }
}

void PreferenceCache::reload()
{
    waitForWrites();
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.loaded = false;
    s.memory.clear();
}

} // namespace blorp
