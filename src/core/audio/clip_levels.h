#pragma once

#include "core/clip_gains.h"

#include <QObject>
#include <QString>

class QTimer;

namespace blorp {

class AudioService;

// Each clip's level of its own, as the user sets it ("Volume…" on a clip): in dB from
// ClipGains::lowest to ClipGains::highest, 0 when it has none. A change is heard at once, also
// on a clip that is playing, and kept in the preferences (clips/gain) a moment later, so that
// a slider's run of changes writes the file once.
class ClipLevels : public QObject
{
    Q_OBJECT

public:
    // Over the application's playback service; lives until the process ends.
    static ClipLevels &instance();
    explicit ClipLevels(AudioService &service, QObject *parent = nullptr);
    ~ClipLevels() override;

    // Reads clips/gain (a malformed value is said on standard error and left out) and hands
    // the levels to the playback service.
    void restorePreferences();

    double gain(const QString &clipId) const { return _gains.value(clipId, 0.0); }
    const ClipGains::Table &gains() const { return _gains; }
    // Brought into range; 0 dB removes the clip's level.
    void setGain(const QString &clipId, double db);
    // Writes a change still waiting to be saved.
    void save();

signals:
    void changed(const QString &clipId);

private:
    AudioService &_service;
    ClipGains::Table _gains;
    QTimer *_saveTimer = nullptr;
};

} // namespace blorp
