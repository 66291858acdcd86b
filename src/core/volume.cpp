#include "core/volume.h"

#include "core/preferences.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace blorp {

namespace {
const QString volumeKey = QStringLiteral("audio/volume");
} // namespace

double Volume::clamp(double level)
{
    return std::isnan(level) ? standard : std::clamp(level, 0.0, 1.0);
}

double Volume::read(const QSettings &settings)
{
    bool ok = false;
    const double level = settings.value(volumeKey).toDouble(&ok);
    if (!ok || !std::isfinite(level) || level < 0.0 || level > 1.0)
        return standard;
    return level;
}

void Volume::write(QSettings &settings, double level)
{
    Preferences::set(settings, volumeKey, clamp(level));
}

void Volume::writeSoon(double level)
{
    Preferences::setSoon(volumeKey, clamp(level));
}

} // namespace blorp
