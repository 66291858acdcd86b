#include "core/audio/pipewire/output_latency.h"

#include <QRegularExpression>
#include <QSettings>

#include <cstdio>

namespace blorp {

namespace {
const QString latencyKey = QStringLiteral("audio/latency");
constexpr char environmentName[] = "BLORP_PIPEWIRE_LATENCY";

QString usable(const QString &text, const char *from)
{
    if (const std::optional<QString> latency = OutputLatency::parse(text))
        return *latency;
    std::fprintf(stderr,
        "Blorptastic: ignoring the output latency \"%s\" (%s): expected frames/rate, 32 to 8192 frames, e.g. "
        "512/48000\n",
        qPrintable(text), from);
    return OutputLatency::standard;
}
} // namespace

std::optional<QString> OutputLatency::parse(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^(\\d{1,6})/(\\d{1,6})$"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int frames = match.captured(1).toInt();
    const int rate = match.captured(2).toInt();
    if (frames < 32 || frames > 8192 || rate < 8000 || rate > 192000)
        return std::nullopt;
    return QStringLiteral("%1/%2").arg(frames).arg(rate);
}

QString OutputLatency::read(const QSettings *settings)
{
    if (!qEnvironmentVariableIsEmpty(environmentName))
        return usable(qEnvironmentVariable(environmentName), environmentName);
    if (settings && settings->contains(latencyKey))
        return usable(settings->value(latencyKey).toString(), "audio/latency in the preferences");
    return standard;
}

} // namespace blorp
