#pragma once

#include "core/audio/mix/mix_rate.h"

#include <QString>

#include <optional>

class QSettings;

namespace blorp {

// How many frames the PipeWire output asks the graph to work in ("node.latency"), as
// "frames/rate". Kept in the preferences under "audio/latency"; BLORP_PIPEWIRE_LATENCY in the
// environment sets it for one run.
namespace OutputLatency {

inline const QString standard = QStringLiteral("256/%1").arg(mixRate);

// `text` when it is "frames/rate" with 32 to 8192 frames at 8000 to 192000 Hz; nothing otherwise.
std::optional<QString> parse(const QString &text);

// The environment's value (when not empty), else the kept one, else the standard one. A malformed value gives
// the standard one and a line on standard error.
QString read(const QSettings *settings);

} // namespace OutputLatency

} // namespace blorp
