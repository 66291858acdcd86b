#include "core/waveform/waveform_cache_entry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace blorp {

namespace {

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

// The whole token as a value, or false. A value out of the double's range (1e999, 1e-999) is
// left to the JSON reading, which decides what it becomes.
template <typename T> bool parseWhole(const char *begin, const char *end, T &value)
{
    const std::from_chars_result result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end;
}

} // namespace

QString WaveformCacheEntry::write(const WaveformData &data)
{
    return QString::fromStdString(data.toJson().dump());
}

std::optional<WaveformData> WaveformCacheEntry::readWrittenForm(QByteArrayView text)
{
    static constexpr QByteArrayView head("{\"samples\":[");
    static constexpr QByteArrayView middle("],\"durationMs\":");
    const char *p = text.data();
    const char *const end = p + text.size();
    if (!text.startsWith(head) || !text.endsWith('}'))
        return std::nullopt;
    p += head.size();
    WaveformData data;
    data.samples.reserve(sampleCount);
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
            qint64 whole = 0;
            if (tokenEnd - p > 18 || !parseWhole(p, tokenEnd, whole))
                return std::nullopt;
            value = double(whole);
        } else if (!parseWhole(p, tokenEnd, value)) {
            return std::nullopt;
        }
        data.samples.append(value);
        p = tokenEnd;
    }
    if (end - p < middle.size() || std::memcmp(p, middle.data(), std::size_t(middle.size())) != 0)
        return std::nullopt;
    p += middle.size();
    bool integer = false;
    const char *tokenEnd = numberEnd(p, end, integer);
    if (!tokenEnd || !integer || tokenEnd != end - 1 || *p == '-' || tokenEnd - p > 15)
        return std::nullopt;
    qint64 ms = 0;
    if (!parseWhole(p, tokenEnd, ms))
        return std::nullopt;
    data.duration = std::chrono::milliseconds(ms);
    return data;
}

std::optional<WaveformData> WaveformCacheEntry::readJson(QByteArrayView text)
{
    const nlohmann::json json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    try {
        return WaveformData::fromJson(json);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool WaveformCacheEntry::isPlausible(const WaveformData &data)
{
    if (data.samples.size() != sampleCount)
        return false;
    if (data.duration < std::chrono::microseconds(0) || data.duration > longestDuration)
        return false;
    // NaN fails both comparisons; infinities fail one.
    return std::all_of(
        data.samples.cbegin(), data.samples.cend(), [](double v) { return v >= 0.0 && v <= 1.0; });
}

std::optional<WaveformData> WaveformCacheEntry::read(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::optional<WaveformData> data = readWrittenForm(bytes);
    if (!data)
        data = readJson(bytes);
    if (!data || !isPlausible(*data))
        return std::nullopt;
    return data;
}

} // namespace blorp
