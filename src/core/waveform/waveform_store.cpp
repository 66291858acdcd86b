#include "core/waveform/waveform_store.h"

#include "core/preferences.h"

#include <QCoreApplication>
#include <QFuture>
#include <QHash>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace blorp {

namespace {

struct Store
{
    // The standard library's, not Qt's: Qt's wait condition unlocks inside a library
    // ThreadSanitizer cannot see, and it then takes every later lock for a second one.
    std::mutex mutex;
    bool loaded = false;
    QHash<QString, QString> memory; // every entry as this process sees it
    QHash<QString, QString> unsaved; // written, not yet on disk
    bool flushing = false;
    QFuture<void> flush;
    // Ends the flush's wait for the burst to settle: someone waits for the disk.
    std::condition_variable settle;
    bool hurry = false;
};

// Never destroyed: the engine's decoding worker may still write the loudness of a clip while
// the process's statics are taken down (the application's engine is one of them).
Store &store()
{
    static auto *s = new Store;
    return *s;
}

// A flush begins only while the application runs (it waits for the flush as it ends): a clip
// decoded as the process ends keeps its entry in memory.
bool diskOpen()
{
    return QCoreApplication::instance() && !QCoreApplication::closingDown();
}

// Called with the mutex held.
void loadOnce(Store &s)
{
    if (s.loaded)
        return;
    // A store that cannot be opened leaves the cache in memory only, for this run.
    if (const std::unique_ptr<QSettings> settings = Preferences::open()) {
        for (const QString &key : settings->allKeys())
            if (key.startsWith(WaveformStore::keyPrefix) || key.startsWith(WaveformStore::loudnessPrefix))
                s.memory.insert(key, settings->value(key).toString());
    }
    s.memory.insert(s.unsaved);
    s.loaded = true;
}

// A burst of writes (a first run caches every clip's waveform while the board starts) waits this
// long, so that it reaches the disk in one write of the file, after the start: QSettings holds
// the file while it writes it, and the board reads its own preferences from the same file.
constexpr std::chrono::milliseconds writesSettle(500);

// The flush's own thread, never destroyed: it waits through writesSettle, and a worker of the
// shared pool waiting would leave one fewer for the work of the start.
QThreadPool &flusher()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        // Whatever is waiting is written before the program ends.
        qAddPostRoutine([] { WaveformStore::waitForWrites(); });
        return threads;
    }();
    return *pool;
}

// Runs on the flusher until nothing is left to write; writes arriving meanwhile join the next
// batch.
void flushAll()
{
    Store &s = store();
    {
        std::unique_lock lock(s.mutex);
        if (!s.hurry)
            s.settle.wait_for(lock, writesSettle);
        s.hurry = false;
    }
    for (;;) {
        QHash<QString, QString> batch;
        {
            std::unique_lock lock(s.mutex);
            if (s.unsaved.isEmpty()) {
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

QString WaveformStore::keyFor(const QString &relativePath)
{
    return QLatin1String(keyPrefix) + relativePath;
}

void WaveformStore::preload()
{
    QThreadPool::globalInstance()->start([] {
        Store &s = store();
        std::unique_lock lock(s.mutex);
        loadOnce(s);
    });
}

std::optional<QString> WaveformStore::read(const QString &key)
{
    Store &s = store();
    std::unique_lock lock(s.mutex);
    loadOnce(s);
    const auto it = s.memory.constFind(key);
    if (it == s.memory.cend())
        return std::nullopt;
    return *it;
}

QHash<QString, QString> WaveformStore::entries()
{
    Store &s = store();
    std::unique_lock lock(s.mutex);
    loadOnce(s);
    QHash<QString, QString> waveforms;
    for (auto it = s.memory.cbegin(); it != s.memory.cend(); ++it)
        if (it.key().startsWith(QLatin1String(keyPrefix)))
            waveforms.insert(it.key(), it.value());
    return waveforms;
}

void WaveformStore::write(const QString &key, const QString &value)
{
    Store &s = store();
    std::unique_lock lock(s.mutex);
    s.memory.insert(key, value);
    s.unsaved.insert(key, value);
    if (!s.flushing && diskOpen()) {
        s.flushing = true;
        s.hurry = false;
        s.flush = QtConcurrent::run(&flusher(), flushAll);
    }
}

void WaveformStore::waitForWrites()
{
    Store &s = store();
    for (;;) {
        QFuture<void> flush;
        {
            std::unique_lock lock(s.mutex);
            if (!s.flushing)
                return;
            flush = s.flush;
            s.hurry = true;
            s.settle.notify_all();
        }
        flush.waitForFinished();
    }
}

void WaveformStore::reload()
{
    waitForWrites();
    Store &s = store();
    std::unique_lock lock(s.mutex);
    s.loaded = false;
    s.memory.clear();
}

} // namespace blorp
