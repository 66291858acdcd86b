#include "core/audio/clip_levels.h"

#include "core/audio/audio_service.h"
#include "core/preferences.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace blorp {

namespace {
const QString gainKey = QStringLiteral("clips/gain");
// A slider's run of changes is saved once it rests this long.
constexpr int saveDelayMs = 400;
} // namespace

ClipLevels &ClipLevels::instance()
{
    static auto *levels = new ClipLevels(AudioService::instance());
    return *levels;
}

ClipLevels::ClipLevels(AudioService &service, QObject *parent)
    : QObject(parent)
    , _service(service)
    , _saveTimer(new QTimer(this))
{
    _saveTimer->setSingleShot(true);
    _saveTimer->setInterval(saveDelayMs);
    connect(_saveTimer, &QTimer::timeout, this, &ClipLevels::save);
}

ClipLevels::~ClipLevels()
{
    if (_saveTimer->isActive())
        save();
}

void ClipLevels::restorePreferences()
{
    QString text;
    if (const std::unique_ptr<QSettings> settings = Preferences::open())
        text = settings->value(gainKey).toString();
    ClipGains::Parsed parsed = ClipGains::parse(text);
    for (const QString &problem : std::as_const(parsed.problems))
        std::fprintf(stderr, "Blorptastic: %s\n", qPrintable(problem));
    _gains = std::move(parsed.gains);
    for (auto it = _gains.cbegin(); it != _gains.cend(); ++it)
        _service.setClipGain(it.key(), it.value());
}

void ClipLevels::setGain(const QString &clipId, double db)
{
    db = std::isfinite(db) ? std::clamp(db, ClipGains::lowest, ClipGains::highest) : 0.0;
    if (gain(clipId) == db)
        return;
    if (db == 0.0)
        _gains.remove(clipId);
    else
        _gains.insert(clipId, db);
    _service.setClipGain(clipId, db);
    _saveTimer->start();
    emit changed(clipId);
}

void ClipLevels::save()
{
    _saveTimer->stop();
    const std::unique_ptr<QSettings> settings = Preferences::open();
    if (!settings)
        return;
    if (_gains.isEmpty())
        Preferences::remove(*settings, gainKey);
    else
        Preferences::set(*settings, gainKey, ClipGains::serialize(_gains));
}

} // namespace blorp
