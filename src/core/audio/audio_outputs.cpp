#include "core/audio/audio_outputs.h"

#include "core/audio/engine/mixer_engine.h"
#include "core/preferences.h"
#include "core/volume.h"

#include <algorithm>

namespace blorp {

namespace {
const QString outputKey = QStringLiteral("audio/output");
const QString evenLoudnessKey = QStringLiteral("audio/even_loudness");
} // namespace

AudioOutputs::AudioOutputs(AudioEngine &engine, QObject *parent)
    : QObject(parent)
    , _engine(engine)
{
    // The engine reports from its own thread, and may still be in a copy of this listener as
    // this goes: the call holds only the inbox, which this closes as it goes. The notice and
    // the change reach listeners here.
    _engine.setOutputListener([notices = _notices](const AudioEngine::OutputChange &change) {
        notices->put(change.quiet ? QString() : describe(change));
    });
}

void AudioOutputs::_deliverNotices()
{
    for (const QString &text : _notices->takeAll()) {
        emit changed();
        if (!text.isEmpty())
            emit notice(text);
    }
}

AudioOutputs::~AudioOutputs()
{
    _notices->close();
    _engine.setOutputListener({});
}

void AudioOutputs::restorePreferences()
{
    // A store that cannot be read (see Preferences) leaves the defaults.
    const std::unique_ptr<QSettings> settings = Preferences::open();
    if (!settings)
        return;
    _engine.chooseOutput(settings->value(outputKey).toString());
    _engine.setVolume(float(Volume::read(*settings)));
    // Only "true" turns it on: anything else kept there plays as the board always has.
    _evenLoudness = settings->value(evenLoudnessKey).toString() == QLatin1String("true");
    _engine.setEvenLoudness(_evenLoudness);
}

QStringList AudioOutputs::available() const
{
    return _engine.outputs();
}

QString AudioOutputs::readout() const
{
    const AudioEngine::OutputHealth health = _engine.outputHealth();
    const QString playingOn = current();
    if (isSilent() || health.server.isEmpty())
        return QStringLiteral("No audio output: playing silently");
    const QString dropouts = health.dropouts == 0 ? QStringLiteral("no dropouts")
        : health.dropouts == 1                    ? QStringLiteral("1 dropout")
                                                  : QStringLiteral("%1 dropouts").arg(health.dropouts);
    QStringList parts{health.server};
    if (!playingOn.isEmpty())
        parts << playingOn;
    parts << QStringLiteral("%1 ms").arg(health.delayMs, 0, 'f', 1) << dropouts;
    return parts.join(QStringLiteral(" · "));
}

QString AudioOutputs::chosen() const
{
    return _engine.outputStatus().chosen;
}

QString AudioOutputs::current() const
{
    return _engine.outputStatus().current;
}

bool AudioOutputs::isSilent() const
{
    return _engine.outputStatus().silent;
}

double AudioOutputs::volume() const
{
    return _engine.outputStatus().volume;
}

void AudioOutputs::choose(const QString &name)
{
    _engine.chooseOutput(name);
    if (const std::unique_ptr<QSettings> settings = Preferences::open())
        Preferences::set(*settings, outputKey, name);
    emit changed();
}

void AudioOutputs::setVolume(double volume)
{
    volume = Volume::clamp(volume);
    _engine.setVolume(float(volume));
    // Heard at once, written once the slider rests.
    Volume::writeSoon(volume);
    emit changed();
}

void AudioOutputs::setEvenLoudness(bool on)
{
    _evenLoudness = on;
    _engine.setEvenLoudness(on);
    if (const std::unique_ptr<QSettings> settings = Preferences::open())
        Preferences::set(*settings, evenLoudnessKey, on ? QStringLiteral("true") : QStringLiteral("false"));
    emit changed();
}

QString AudioOutputs::describe(const AudioEngine::OutputChange &change)
{
    if (change.current.isEmpty())
        return QStringLiteral("No audio output: playing silently");
    if (!change.lost.isEmpty() && change.lost != change.current)
        return QStringLiteral("%1 disconnected: playing on %2").arg(change.lost, change.current);
    return QStringLiteral("Playing on %1").arg(change.current);
}

} // namespace blorp
