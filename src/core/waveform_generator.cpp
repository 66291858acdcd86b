#include "core/waveform_generator.h"

#include "core/wav_parser.h"
#include "core/waveform_store.h"

#include <QFile>
#include <QResource>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <charconv>
#include <cstring>
#include <optional>

namespace blorp {

namespace {

const QString cacheKeyPrefix = QStringLiteral("waveform_v6_");
const QString assetFolder = QStringLiteral("assets/");

// An asset's bytes. Uncompressed assets are used in place: the bundle stays mapped and is never
// written, so the worker's "copy" shares them.
std::optional<QByteArray> readAsset(const QString &name)
{
    const QResource resource(name);
    if (resource.isValid() && resource.data() && resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size());
    QFile asset(name);
    if (!asset.open(QIODevice::ReadOnly))
        return std::nullopt;
    return asset.readAll();
}

// One JSON number token at `at`; `integer` tells whether it has neither fraction nor exponent.
// Only the token is checked here; the value comes from std::from_chars.
const char *numberEnd(const char *at, const char *end, bool &integer)
{
    const char *p = at;
    if (p < end && *p == '-')
        ++p;
    if (p == end || *p < '0' || *p > '9')
        return nullptr;
    if (*p == '0')
        ++p;
    else
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
    integer = true;
    if (p < end && *p == '.') {
        integer = false;
        const char *digits = ++p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        if (p == digits)
            return nullptr;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        integer = false;
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const char *digits = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        if (p == digits)
            return nullptr;
    }
    return p;
}

// The entries this program writes have one exact form, {"samples":[...],"durationMs":N} without
// white space; they are read here directly, with the values a full JSON reading gives. Anything
// else (or anything doubtful, such as very long integers) is left to the full reading.
std::optional<WaveformData> readWrittenForm(const QString &text)
{
    static const QByteArray head = QByteArrayLiteral("{\"samples\":[");
    static const QByteArray middle = QByteArrayLiteral("],\"durationMs\":");
    const QByteArray bytes = text.toLatin1();
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    if (!bytes.startsWith(head) || !bytes.endsWith('}'))
        return std::nullopt;
    p += head.size();
    WaveformData data;
    data.samples.reserve(400);
    bool first = true;
    while (p < end && *p != ']') {
        if (!first && *p++ != ',')
            return std::nullopt;
        first = false;
        bool integer = false;
        const char *tokenEnd = numberEnd(p, end, integer);
        if (!tokenEnd)
            return std::nullopt;
        double value = 0;
        if (integer) {
            // As an integer first, as the JSON reading does: "-0" is 0, not -0.
            if (tokenEnd - p > 18)
                return std::nullopt;
            qint64 whole = 0;
            if (std::from_chars(p, tokenEnd, whole).ptr != tokenEnd)
                return std::nullopt;
            value = double(whole);
        } else if (std::from_chars(p, tokenEnd, value).ptr != tokenEnd) {
            return std::nullopt;
        }
        data.samples.append(value);
        p = tokenEnd;
    }
    if (end - p < middle.size() || std::memcmp(p, middle.constData(), std::size_t(middle.size())) != 0)
        return std::nullopt;
    p += middle.size();
    bool integer = false;
    const char *tokenEnd = numberEnd(p, end, integer);
    if (!tokenEnd || !integer || tokenEnd != end - 1 || *p == '-' || tokenEnd - p > 15)
        return std::nullopt;
    qint64 ms = 0;
    if (std::from_chars(p, tokenEnd, ms).ptr != tokenEnd)
        return std::nullopt;
    data.duration = std::chrono::milliseconds(ms);
    return data;
}

// The cached waveform, or nothing when there is no entry or it cannot be read.
std::optional<WaveformData> readCache(const QString &key)
{
    const std::optional<QString> text = WaveformStore::read(key);
    if (!text)
        return std::nullopt;
    if (std::optional<WaveformData> written = readWrittenForm(*text))
        return written;
    const nlohmann::json json = nlohmann::json::parse(text->toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    try {
        return WaveformData::fromJson(json);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void writeCache(const QString &key, const WaveformData &data)
{
    try {
        WaveformStore::write(key, QString::fromStdString(data.toJson().dump()));
    } catch (const std::exception &) {
        // A waveform that cannot be cached is still shown; it is made again next time.
    }
}

} // namespace

QCoro::Task<WaveformData> WaveformGenerator::generateWaveformFromAsset(QString path)
{
    if (path.startsWith(assetFolder))
        path.remove(0, assetFolder.size());
    co_return co_await generateWaveform(std::move(path));
}

QCoro::Task<WaveformData> WaveformGenerator::generateWaveform(QString relativePath)
{
    const QString key = cacheKeyPrefix + relativePath;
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

    const std::optional<QByteArray> bytes = readAsset(QStringLiteral(":/") + assetFolder + relativePath);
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
