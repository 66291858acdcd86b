#include "core/audio/call_microphone.h"

#include "core/audio/mix/call_feed.h"
#include "core/preferences.h"

#include <algorithm>
#include <cmath>

namespace blorp {

namespace {
const QString onKey = QStringLiteral("call/microphone");
const QString includeKey = QStringLiteral("call/includeMicrophone");
const QString inputKey = QStringLiteral("call/input");
const QString volumeKey = QStringLiteral("call/volume");
} // namespace

CallMicrophone::CallMicrophone(
    std::unique_ptr<CallMicrophoneBackend> backend, CallFeed *feed, QObject *parent)
    : QObject(parent)
    , _backend(std::move(backend))
    , _feed(feed)
{
    if (_feed)
        _feed->setGain(float(_volume));
    // The backend reports from its own thread, holding its lock (which the destructor takes to
    // remove this listener); listeners hear it here.
    _backend->setListener([this](CallMicrophoneBackend::Event event) {
        if (_reports.put(event))
            QMetaObject::invokeMethod(this, "_deliverReports", Qt::QueuedConnection);
    });
}

void CallMicrophone::_deliverReports()
{
    for (const CallMicrophoneBackend::Event event : _reports.takeAll()) {
        emit changed();
        const QString text = describe(event);
        if (!text.isEmpty())
            emit notice(text);
    }
}

CallMicrophone::~CallMicrophone()
{
    _backend->setListener({});
    _backend->disable();
}

void CallMicrophone::restorePreferences()
{
    const std::unique_ptr<QSettings> settings = Preferences::open();
    if (!settings)
        return;
    setIncludeMicrophone(settings->value(includeKey, true).toBool());
    setInput(settings->value(inputKey).toString());
    bool ok = false;
    const double volume = settings->value(volumeKey, defaultCallVolume).toDouble(&ok);
    setCallVolume(ok && std::isfinite(volume) ? volume : defaultCallVolume);
    setOn(settings->value(onKey, false).toBool(), false);
}

void CallMicrophone::setOn(bool on, bool remember)
{
    if (remember)
        _save(onKey, on);
    if (on == _on)
        return;
    _on = on;
    if (on)
        _backend->enable();
    else
        _backend->disable();
    emit changed();
}

void CallMicrophone::setIncludeMicrophone(bool include)
{
    _include = include;
    _backend->setIncludeMicrophone(include);
    _save(includeKey, include);
    emit changed();
}

void CallMicrophone::setInput(const QString &name)
{
    _input = name;
    _backend->setInput(name);
    _save(inputKey, name);
    emit changed();
}

QStringList CallMicrophone::inputs() const
{
    return _backend->inputs();
}

void CallMicrophone::setCallVolume(double volume)
{
    _volume = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : defaultCallVolume;
    if (_feed)
        _feed->setGain(float(_volume));
    // Heard at once, written once the slider rests.
    Preferences::setSoon(volumeKey, _volume);
    emit changed();
}

bool CallMicrophone::isCreated() const
{
    return _backend->isCreated();
}

void CallMicrophone::shutDown()
{
    _backend->disable();
    // The program is ending: a server that does not answer keeps our modules for the next
    // start to sweep, rather than holding the quit.
    _backend->settle(shutDownPatience);
}

QString CallMicrophone::describe(CallMicrophoneBackend::Event event)
{
    switch (event) {
    case CallMicrophoneBackend::Event::MicrophoneLost:
        return QStringLiteral("Microphone disconnected: the call hears the clips alone");
    case CallMicrophoneBackend::Event::MicrophoneBack:
        return QStringLiteral("Microphone back in the call");
    default:
        return {};
    }
}

void CallMicrophone::_save(const QString &key, const QVariant &value)
{
    // A store that cannot be opened (see Preferences) keeps nothing.
    if (const std::unique_ptr<QSettings> settings = Preferences::open())
        Preferences::set(*settings, key, value);
}

} // namespace blorp
