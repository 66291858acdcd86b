#pragma once

#include "core/waveform/wav_parser.h"
#include "core/waveform/waveform_data.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace blorp {

// The text of a waveform cache entry: {"samples":[...],"durationMs":N}. An entry is trusted only
// when it could have come from this program: a clip's 400 peaks, each a finite value in 0..1,
// and a duration of at most a day. Anything else is read as no entry, and the waveform is made
// again, so that a damaged or foreign entry cannot stay in use for good.
namespace WaveformCacheEntry {

constexpr qsizetype sampleCount = WavParser::peakCount;
constexpr std::chrono::milliseconds longestDuration = std::chrono::hours(24);

QString write(const WaveformData &data);

// The waveform an entry holds, or nothing when it is unreadable or not plausible.
std::optional<WaveformData> read(const QString &text);

// The two ways of reading, exposed for the fuzzer that checks they agree. readWrittenForm reads
// only the exact form write() makes (no white space, "samples" first), quickly, and gives
// nothing for anything else or anything doubtful; readJson is the full JSON reading. Neither
// checks plausibility.
std::optional<WaveformData> readWrittenForm(QByteArrayView text);
std::optional<WaveformData> readJson(QByteArrayView text);

bool isPlausible(const WaveformData &data);

} // namespace WaveformCacheEntry

} // namespace blorp
