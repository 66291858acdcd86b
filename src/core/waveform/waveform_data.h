#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>

#include <nlohmann/json.hpp>

namespace blorp {

// A clip's waveform: peak values 0..1 in playing order and the clip's length.
// The samples list is implicitly shared and never modified after creation, so two
// WaveformData copies of the same waveform share one list (see WaveformPainter).
struct WaveformData
{
    QList<double> samples;
    std::chrono::microseconds duration{0};

    // {"samples":[...],"durationMs":integer}
    nlohmann::ordered_json toJson() const;
    // Throws std::invalid_argument when a member is missing or of the wrong type.
    static WaveformData fromJson(const nlohmann::json &json);
};

using WaveformMap = QHash<QString, WaveformData>;

} // namespace blorp
