#include "core/waveform/waveform_generator.h"

#include "core/catalogue/asset_reader.h"
#include "core/waveform/wav_parser.h"
#include "core/waveform/waveform_cache_entry.h"
#include "core/waveform/waveform_store.h"

#include <QHash>
#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <optional>
#include <utility>

namespace blorp {

namespace {

// Entries read ahead by preload(): each with the text it was read from, so that an entry is
// taken from here only while the store still holds that very text.
struct ReadAhead
{
    QMutex mutex;
    QHash<QString, std::pair<QString, WaveformData>> byKey;
};

ReadAhead &readAhead()
{
    static ReadAhead entries;
    return entries;
}

// The cached waveform, or nothing when there is no entry or it cannot be trusted.
std::optional<WaveformData> readCache(const QString &key)
{
    const std::optional<QString> text = WaveformStore::read(key);
    if (!text)
        return std::nullopt;
    {
        ReadAhead &ahead = readAhead();
        QMutexLocker lock(&ahead.mutex);
        // Taken out once used: the board keeps its own copy, and a later read parses the text.
        if (const auto it = ahead.byKey.find(key); it != ahead.byKey.end() && it->first == *text) {
            WaveformData data = std::move(it->second);
            ahead.byKey.erase(it);
            return data;
        }
    }
    return WaveformCacheEntry::read(*text);
}

void writeCache(const QString &key, const WaveformData &data)
{
    try {
        WaveformStore::write(key, WaveformCacheEntry::write(data));
    } catch (const std::exception &) {
        // A waveform that cannot be cached is still shown; it is made again next time.
    }
}

} // namespace

void WaveformGenerator::preload()
{
    QThreadPool::globalInstance()->start([] {
        const QHash<QString, QString> entries = WaveformStore::entries();
        QHash<QString, std::pair<QString, WaveformData>> read;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (!it.key().startsWith(QLatin1String(WaveformStore::keyPrefix)))
                continue;
            if (std::optional<WaveformData> data = WaveformCacheEntry::read(it.value()))
                read.insert(it.key(), {it.value(), *std::move(data)});
        }
        ReadAhead &ahead = readAhead();
        QMutexLocker lock(&ahead.mutex);
        ahead.byKey = std::move(read);
    });
}

QCoro::Task<WaveformData> WaveformGenerator::generateWaveformFromAsset(QString path)
{
    if (path.startsWith(AssetReader::folder()))
        path.remove(0, AssetReader::folder().size());
    co_return co_await generateWaveform(std::move(path));
}

QCoro::Task<WaveformData> WaveformGenerator::generateWaveform(QString relativePath)
{
    const QString key = WaveformStore::keyFor(relativePath);
    if (std::optional<WaveformData> cached = readCache(key))
        co_return *std::move(cached);
    WaveformData data = co_await _generateWaveformData(relativePath);
    writeCache(key, data);
    co_return data;
}

QCoro::Task<WaveformData> WaveformGenerator::_generateWaveformData(QString relativePath)
{
    if (!relativePath.toLower().endsWith(QStringLiteral(".wav")))
        co_return _generateDeterministicWaveform(relativePath);

    const std::optional<QByteArray> bytes = AssetReader::read(AssetReader::pathOf(relativePath));
    if (!bytes)
        co_return _generateDeterministicWaveform(relativePath);

    // The worker gets its own copy of the bytes and hands back the result or nothing; no
    // exception crosses the thread. The future is named, not a temporary of the co_await
    // expression: GCC 12 destroys such temporaries twice.
    QFuture<std::optional<WaveformData>> parse
        = QtConcurrent::run([bytes = *bytes]() -> std::optional<WaveformData> {
              try {
                  return _parseWavBytes(bytes);
              } catch (const std::exception &) {
                  return std::nullopt;
              }
          });
    std::optional<WaveformData> parsed = co_await parse;
    if (!parsed)
        co_return _generateDeterministicWaveform(relativePath);
    co_return *std::move(parsed);
}

WaveformData WaveformGenerator::_parseWavBytes(const QByteArray &bytes)
{
    return WavParser::parse(bytes);
}

} // namespace blorp
