#include "core/waveform/waveform_data.h"

#include <limits>
#include <stdexcept>

namespace blorp {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The longest duration whose microseconds still fit in the span type.
constexpr qint64 maxDurationMs = std::numeric_limits<microseconds::rep>::max() / 1000;

} // namespace

nlohmann::ordered_json WaveformData::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["samples"] = std::vector<double>(samples.cbegin(), samples.cend());
    json["durationMs"] = duration_cast<milliseconds>(duration).count();
    return json;
}

WaveformData WaveformData::fromJson(const nlohmann::json &json)
{
    if (!json.is_object())
        throw std::invalid_argument("waveform: not a JSON object");

    const auto samples = json.find("samples");
    if (samples == json.end() || !samples->is_array())
        throw std::invalid_argument("waveform: \"samples\" missing or not an array");
    WaveformData data;
    data.samples.reserve(qsizetype(samples->size()));
    for (const nlohmann::json &value : *samples) {
        if (!value.is_number())
            throw std::invalid_argument("waveform: a sample is not a number");
        data.samples.append(value.get<double>());
    }

    // An integer only: 1500.0 is refused. A negative or absurd length cannot come from a clip.
    const auto durationMs = json.find("durationMs");
    if (durationMs == json.end() || !durationMs->is_number_integer())
        throw std::invalid_argument("waveform: \"durationMs\" missing or not an integer");
    const bool inRange = durationMs->is_number_unsigned()
        ? durationMs->get<quint64>() <= quint64(maxDurationMs)
        : durationMs->get<qint64>() >= 0 && durationMs->get<qint64>() <= maxDurationMs;
    if (!inRange)
        throw std::invalid_argument("waveform: \"durationMs\" out of range");
    data.duration = milliseconds(durationMs->get<qint64>());
    return data;
}

} // namespace blorp
