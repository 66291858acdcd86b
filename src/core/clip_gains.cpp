#include "core/clip_gains.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace blorp {

namespace {

const QString key = QStringLiteral("clips/gain");

// The value as it is written in the file, so that the line points at it.
QString writtenValue(const QJsonValue &value)
{
    const QString text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    return text.mid(1, text.size() - 2);
}

} // namespace

ClipGains::Parsed ClipGains::parse(const QString &text)
{
    Parsed parsed;
    if (text.trimmed().isEmpty())
        return parsed;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        parsed.problems
            << QStringLiteral("%1 is not a JSON object; every clip plays at its own level").arg(key);
        return parsed;
    }
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const double db = it.value().toDouble(std::nan(""));
        if (!it.value().isDouble() || !std::isfinite(db) || db < lowest || db > highest) {
            parsed.problems << QStringLiteral("%1: ignoring \"%2\": %3 is not a number of dB from %4 to %5")
                                   .arg(key, it.key(), writtenValue(it.value()))
                                   .arg(lowest)
                                   .arg(highest);
            continue;
        }
        parsed.gains.insert(it.key(), db);
    }
    return parsed;
}

QString ClipGains::serialize(const Table &gains)
{
    QJsonObject object;
    for (auto it = gains.constBegin(); it != gains.constEnd(); ++it)
        if (it.value() != 0.0)
            object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString ClipGains::displayText(double db)
{
    const double rounded = std::round(db * 10.0) / 10.0;
    const QString number = QString::number(std::abs(rounded), 'g', 4);
    if (rounded == 0.0)
        return QStringLiteral("0 dB");
    return (rounded < 0 ? QStringLiteral("\u2212") : QStringLiteral("+")) + number + QStringLiteral(" dB");
}

} // namespace blorp
