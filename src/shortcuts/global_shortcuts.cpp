#include "shortcuts/global_shortcuts.h"

#include "core/preferences.h"
#include "shortcuts/portal_shortcut_backend.h"
#include "shortcuts/x11_shortcut_backend.h"

#include <cstdio>

namespace blorp {

const QString GlobalShortcuts::preferencesKey = QStringLiteral("shortcuts/global");

GlobalShortcuts::GlobalShortcuts(
    std::unique_ptr<ShortcutBackend> backend, const SoundList &sounds, QObject *parent)
    : QObject(parent)
    , _backend(std::move(backend))
    , _sounds(&sounds)
{
    if (!_backend)
        return;
    connect(_backend.get(), &ShortcutBackend::activated, this, &GlobalShortcuts::_onActivated);
    connect(_backend.get(), &ShortcutBackend::statusChanged, this, &GlobalShortcuts::_onStatusChanged);
    connect(_backend.get(), &ShortcutBackend::availabilityChanged, this, &GlobalShortcuts::changed);
}

GlobalShortcuts::~GlobalShortcuts() = default;

std::unique_ptr<ShortcutBackend> GlobalShortcuts::backendForDesktop(const QString &platformName)
{
    if (platformName == QLatin1String("wayland"))
        return std::make_unique<PortalShortcutBackend>();
    // An X11 program on a Wayland desktop would see grabbed keys only while an X11 window has
    // the focus: the portal serves there too.
    if (platformName == QLatin1String("xcb"))
        return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            ? std::unique_ptr<ShortcutBackend>(X11ShortcutBackend::connect())
            : std::make_unique<PortalShortcutBackend>();
    return nullptr;
}

void GlobalShortcuts::load()
{
    QString text;
    if (const std::unique_ptr<QSettings> settings = Preferences::open())
        text = settings->value(preferencesKey).toString();
    ShortcutTable::Parsed parsed = ShortcutTable::parse(text, _clipIds());
    for (const QString &problem : std::as_const(parsed.problems))
        std::fprintf(stderr, "Blorptastic: %s\n", qPrintable(problem));
    _bindings = std::move(parsed.bindings);
    _dormant = std::move(parsed.dormant);
    _pending.reset();
    _bind();
    emit changed();
}

QString GlobalShortcuts::unavailableReason() const
{
    if (!_backend)
        return QStringLiteral("Global shortcuts are not available on this desktop: it offers neither X11 nor "
                              "the desktop portal's global shortcuts.");
    return _backend->unavailableReason();
}

QString GlobalShortcuts::backendName() const
{
    return _backend ? _backend->name() : QString();
}

QStringList GlobalShortcuts::actions() const
{
    // Stop, Random and Replay first, then the clips in catalogue order.
    QStringList ordered;
    for (const QString &action :
        {ShortcutTable::stopAction, ShortcutTable::randomAction, ShortcutTable::replayAction}) {
        if (_bindings.contains(action))
            ordered << action;
    }
    for (const SoundButton &clip : *_sounds) {
        if (_bindings.contains(clip.path) && !ordered.contains(clip.path))
            ordered << clip.path;
    }
    return ordered;
}

std::optional<QKeySequence> GlobalShortcuts::keys(const QString &action) const
{
    const auto found = _bindings.constFind(action);
    if (found == _bindings.constEnd())
        return std::nullopt;
    return *found;
}

ShortcutStatus GlobalShortcuts::status(const QString &action) const
{
    if (!_backend || !_bindings.contains(action))
        return {ShortcutStatus::State::Failed, {}, unavailableReason()};
    return _backend->status(action);
}

QString GlobalShortcuts::actionLabel(const QString &action) const
{
    return ShortcutTable::actionLabel(action, *_sounds);
}

std::optional<QString> GlobalShortcuts::actionFor(const QKeySequence &keys) const
{
    for (auto it = _bindings.constBegin(); it != _bindings.constEnd(); ++it) {
        if (it.value() == keys)
            return it.key();
    }
    return std::nullopt;
}

QString GlobalShortcuts::assign(const QString &action, const QKeySequence &keys)
{
    if (!isAvailable())
        return unavailableReason();
    if (!ShortcutTable::isBoardAction(action) && !_clipIds().contains(action))
        return QStringLiteral("There is no clip \"%1\"").arg(action);
    if (QString refusal = ShortcutTable::refusal(keys); !refusal.isEmpty())
        return refusal;
    if (const std::optional<QString> other = actionFor(keys); other && *other != action)
        return QStringLiteral("%1 is already the shortcut of \"%2\"")
            .arg(ShortcutTable::displayText(keys), actionLabel(*other));
    if (_bindings.value(action) == keys)
        return {};

    _pending = Pending{action, this->keys(action)};
    _bindings.insert(action, keys);
    _bind();
    emit changed();
    return {};
}

void GlobalShortcuts::remove(const QString &action)
{
    if (!_bindings.remove(action))
        return;
    if (_pending && _pending->action == action)
        _pending.reset();
    _bind();
    _save();
    emit changed();
}

void GlobalShortcuts::setRecording(bool recording)
{
    if (_backend)
        _backend->setPaused(recording);
}

QSet<QString> GlobalShortcuts::_clipIds() const
{
    QSet<QString> ids;
    for (const SoundButton &clip : *_sounds)
        ids.insert(clip.path);
    return ids;
}

QMap<QString, ShortcutRequest> GlobalShortcuts::_requests() const
{
    QMap<QString, ShortcutRequest> requests;
    for (auto it = _bindings.constBegin(); it != _bindings.constEnd(); ++it) {
        const QString label = actionLabel(it.key());
        const QString description = ShortcutTable::isBoardAction(it.key())
            ? QStringLiteral("Blorptastic: %1").arg(label)
            : QStringLiteral("Blorptastic: play \"%1\"").arg(label);
        requests.insert(it.key(), {it.value(), description});
    }
    return requests;
}

void GlobalShortcuts::_bind()
{
    if (_backend)
        _backend->setBindings(_requests());
}

void GlobalShortcuts::_save() const
{
    const std::unique_ptr<QSettings> settings = Preferences::open();
    if (!settings)
        return;
    ShortcutTable::Bindings stored = _dormant;
    stored.insert(_bindings);
    if (_pending) {
        // Not known to work yet: what it replaces stays stored.
        stored.remove(_pending->action);
        if (_pending->previous)
            stored.insert(_pending->action, *_pending->previous);
    }
    if (stored.isEmpty())
        Preferences::remove(*settings, preferencesKey);
    else
        Preferences::set(*settings, preferencesKey, ShortcutTable::serialize(stored));
}

void GlobalShortcuts::_onStatusChanged(const QString &action)
{
    if (_pending && _pending->action == action) {
        const ShortcutStatus now = _backend->status(action);
        if (now.state == ShortcutStatus::State::Active) {
            _pending.reset();
            _save();
        } else if (now.state != ShortcutStatus::State::Pending) {
            // Not saved as working: the action goes back to what it had.
            const Pending undone = *_pending;
            _pending.reset();
            if (undone.previous)
                _bindings.insert(action, *undone.previous);
            else
                _bindings.remove(action);
            _bind();
            emit changed();
            emit assignmentFailed(action, now.message);
            return;
        }
    }
    emit changed();
}

void GlobalShortcuts::_onActivated(const QString &action)
{
    if (_bindings.contains(action))
        emit triggered(action);
}

} // namespace blorp
