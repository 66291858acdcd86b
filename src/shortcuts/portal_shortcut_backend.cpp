#include "shortcuts/portal_shortcut_backend.h"

#include "shortcuts/portal_trigger.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace blorp {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

using PortalShortcut = std::pair<QString, QVariantMap>;
using PortalShortcuts = QList<PortalShortcut>;

} // namespace

} // namespace blorp

Q_DECLARE_METATYPE(blorp::PortalShortcuts)

namespace blorp {

PortalShortcutBackend::PortalShortcutBackend(QDBusConnection bus, QObject *parent)
    : ShortcutBackend(parent)
    , _bus(std::move(bus))
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
    if (!_bus.isConnected()) {
        _unavailable
            = QStringLiteral("Global shortcuts are not available: there is no D-Bus session to reach "
                             "the desktop portal.");
        _asked = true;
        return;
    }
    _askVersion();
}

PortalShortcutBackend::~PortalShortcutBackend()
{
    _closeSession();
}

void PortalShortcutBackend::_askVersion()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        _asked = true;
        if (reply.isError()) {
            _unavailable = QStringLiteral("Global shortcuts are not available: the desktop portal offers no "
                                          "global shortcuts (%1).")
                               .arg(reply.error().message());
            _setAll({ShortcutStatus::State::Failed, {}, _unavailable});
        } else {
            _version = reply.value().variant().toUInt();
            // Now that the portal runs: a match on a service that was still to be started
            // could miss its first signals.
            // Slots that take the message: a slot naming D-Bus types by their Qt names fails to
            // connect until those types happen to be registered.
            _bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                SLOT(_onActivated(QDBusMessage)));
            _bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"),
                this, SLOT(_onShortcutsChanged(QDBusMessage)));
            if (!_wanted.isEmpty())
                _startSession();
        }
        emit availabilityChanged();
        emit ready();
    });
}

QString PortalShortcutBackend::_token()
{
    return QStringLiteral("blorptastic%1_%2").arg(quintptr(this)).arg(++_tokens);
}

void PortalShortcutBackend::setBindings(const QMap<QString, ShortcutRequest> &bindings)
{
    const QStringList before = _status.keys();
    _wanted = bindings;
    _status.clear();
    for (auto it = _wanted.constBegin(); it != _wanted.constEnd(); ++it)
        _status.insert(it.key(), {ShortcutStatus::State::Pending, {}, {}});
    _closeSession();
    if (!_unavailable.isEmpty())
        _setAll({ShortcutStatus::State::Failed, {}, _unavailable});
    else if (_asked && !_wanted.isEmpty())
        _startSession();
    for (const QString &action : before) {
        if (!_wanted.contains(action))
            emit statusChanged(action);
    }
    for (const QString &action : _wanted.keys())
        emit statusChanged(action);
}

ShortcutStatus PortalShortcutBackend::status(const QString &action) const
{
    return _status.value(action);
}

void PortalShortcutBackend::_startSession()
{
    _request(Step::CreateSession, QStringLiteral("CreateSession"), {},
        {{QStringLiteral("session_handle_token"), _token()}});
}

void PortalShortcutBackend::_bindShortcuts()
{
    PortalShortcuts shortcuts;
    for (auto it = _wanted.constBegin(); it != _wanted.constEnd(); ++it) {
        shortcuts.append({it.key(),
            {{QStringLiteral("description"), it->description},
                {QStringLiteral("preferred_trigger"), PortalTrigger::fromKeys(it->keys)}}});
    }
    _request(Step::BindShortcuts, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(_session)), QVariant::fromValue(shortcuts), QString()}, {});
}

void PortalShortcutBackend::_request(
    Step step, const QString &method, QList<QVariant> arguments, QVariantMap options)
{
    // The Response may come before the call's reply: listen on the request's path first.
    const QString token = _token();
    QString sender = _bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    _requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    _step = step;
    _bus.connect(portalService, _requestPath, requestInterface, QStringLiteral("Response"), this,
        SLOT(_onResponse(uint, QVariantMap, QDBusMessage)));
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    const QString path = _requestPath;
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *pending) {
            pending->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *pending;
            if (path != _requestPath)
                return; // overtaken by newer bindings
            if (reply.isError()) {
                _setAll({ShortcutStatus::State::Failed, {},
                    QStringLiteral("The desktop portal refused the shortcuts: %1")
                        .arg(reply.error().message())});
            } else if (reply.value().path() != path) {
                // Older portals choose the path themselves.
                _bus.disconnect(portalService, _requestPath, requestInterface, QStringLiteral("Response"),
                    this, SLOT(_onResponse(uint, QVariantMap, QDBusMessage)));
                _requestPath = reply.value().path();
                _bus.connect(portalService, _requestPath, requestInterface, QStringLiteral("Response"), this,
                    SLOT(_onResponse(uint, QVariantMap, QDBusMessage)));
            }
        });
}

void PortalShortcutBackend::_onResponse(uint code, const QVariantMap &results, const QDBusMessage &message)
{
    _bus.disconnect(portalService, message.path(), requestInterface, QStringLiteral("Response"), this,
        SLOT(_onResponse(uint, QVariantMap, QDBusMessage)));
    if (message.path() != _requestPath)
        return;
    _requestPath.clear();
    if (code != 0) {
        // 1: the user cancelled the desktop's question; 2: any other end.
        _setAll({ShortcutStatus::State::Failed, {},
            code == 1 ? QStringLiteral("The shortcuts were not confirmed on the desktop")
                      : QStringLiteral("The desktop did not bind the shortcuts")});
        return;
    }
    if (_step == Step::CreateSession) {
        _session = results.value(QStringLiteral("session_handle")).toString();
        if (_session.isEmpty())
            _session = results.value(QStringLiteral("session_handle")).value<QDBusObjectPath>().path();
        _bindShortcuts();
        return;
    }
    _applyShortcuts(results.value(QStringLiteral("shortcuts")));
}

void PortalShortcutBackend::_applyShortcuts(const QVariant &shortcuts)
{
    PortalShortcuts bound;
    if (shortcuts.canConvert<QDBusArgument>())
        shortcuts.value<QDBusArgument>() >> bound;
    QMap<QString, QString> triggers;
    for (const PortalShortcut &shortcut : std::as_const(bound))
        triggers.insert(
            shortcut.first, shortcut.second.value(QStringLiteral("trigger_description")).toString());
    for (auto it = _status.begin(); it != _status.end(); ++it) {
        const auto found = triggers.constFind(it.key());
        it.value() = found == triggers.constEnd()
            ? ShortcutStatus{ShortcutStatus::State::Failed, {},
                QStringLiteral(
                    "The desktop did not bind it; its keys may be set in the desktop's shortcut settings")}
            : ShortcutStatus{ShortcutStatus::State::Active, *found, {}};
        emit statusChanged(it.key());
    }
}

void PortalShortcutBackend::_onActivated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != _session)
        return;
    const QString id = arguments.at(1).toString();
    if (_status.value(id).state == ShortcutStatus::State::Active)
        emit activated(id);
}

void PortalShortcutBackend::_onShortcutsChanged(const QDBusMessage &message)
{
    // The user changed the keys in the desktop's settings.
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != _session)
        return;
    _applyShortcuts(arguments.at(1));
}

void PortalShortcutBackend::_closeSession()
{
    if (!_requestPath.isEmpty()) {
        _bus.disconnect(portalService, _requestPath, requestInterface, QStringLiteral("Response"), this,
            SLOT(_onResponse(uint, QVariantMap, QDBusMessage)));
        _requestPath.clear();
    }
    if (_session.isEmpty())
        return;
    _bus.asyncCall(
        QDBusMessage::createMethodCall(portalService, _session, sessionInterface, QStringLiteral("Close")));
    _session.clear();
}

void PortalShortcutBackend::_setAll(const ShortcutStatus &status)
{
    for (auto it = _status.begin(); it != _status.end(); ++it) {
        it.value() = status;
        emit statusChanged(it.key());
    }
}

} // namespace blorp
