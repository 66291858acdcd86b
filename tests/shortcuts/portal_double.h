#pragma once

// The desktop side of the portal's GlobalShortcuts interface as its documentation describes it
// (org.freedesktop.portal.GlobalShortcuts, version 1), for what Debian 12's own portal stack
// cannot show: a desktop that binds the shortcuts, reports their triggers, lets the user
// cancel, changes them later and activates them. It owns org.freedesktop.portal.Desktop on a
// private bus of the test's own and records what it was asked.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

using PortalDoubleShortcuts = QList<std::pair<QString, QVariantMap>>;
Q_DECLARE_METATYPE(PortalDoubleShortcuts)

class PortalDouble : public QDBusVirtualObject
{

public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    // How the next BindShortcuts is answered: 0 bound, 1 cancelled by the user, 2 other.
    uint bindAnswer = 0;
    // Without the interface, as a portal too old for global shortcuts.
    bool offersShortcuts = true;

    QStringList closedSessions;
    QString lastSession;
    PortalDoubleShortcuts lastBound;

    explicit PortalDouble(QObject *parent = nullptr)
        : QDBusVirtualObject(parent)
        , _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal double")))
    {
        qDBusRegisterMetaType<std::pair<QString, QVariantMap>>();
        qDBusRegisterMetaType<PortalDoubleShortcuts>();
    }
    ~PortalDouble() override
    {
        _bus.unregisterObject(path, QDBusConnection::UnregisterTree);
        _bus.unregisterService(service);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal double"));
    }

    bool start()
    {
        return _bus.registerVirtualObject(path, this, QDBusConnection::SubPath)
            && _bus.registerService(service);
    }

    // What the desktop says when the user presses a bound shortcut, or changes the keys.
    void activate(const QString &session, const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1) << QVariantMap();
        _bus.send(signal);
    }
    void changeTrigger(const QString &session, const QString &id, const QString &trigger)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, QStringLiteral("ShortcutsChanged"));
        const PortalDoubleShortcuts shortcuts{{id, {{QStringLiteral("trigger_description"), trigger}}}};
        signal << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcuts);
        _bus.send(signal);
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        Q_UNUSED(connection);
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")
            && member == QLatin1String("Get")) {
            if (!offersShortcuts || message.arguments().value(0).toString() != interface)
                return _bus.send(message.createErrorReply(
                    QDBusError::UnknownInterface, QStringLiteral("No such interface")));
            return _bus.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session")
            && member == QLatin1String("Close")) {
            closedSessions << message.path();
            return _bus.send(message.createReply());
        }
        if (message.interface() != interface || !offersShortcuts)
            return false;

        const QList<QVariant> arguments = message.arguments();
        const QVariantMap options = qdbus_cast<QVariantMap>(arguments.last());
        const QString request = _handle(QStringLiteral("request"), message.service(),
            options.value(QStringLiteral("handle_token")).toString());
        _bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));

        QVariantMap results;
        uint code = 0;
        if (member == QLatin1String("CreateSession")) {
            lastSession = _handle(QStringLiteral("session"), message.service(),
                options.value(QStringLiteral("session_handle_token")).toString());
            results.insert(QStringLiteral("session_handle"), lastSession);
        } else if (member == QLatin1String("BindShortcuts")) {
            lastBound = qdbus_cast<PortalDoubleShortcuts>(arguments.at(1));
            code = bindAnswer;
            PortalDoubleShortcuts bound;
            for (const auto &[id, wanted] : std::as_const(lastBound))
                bound.append({id,
                    {{QStringLiteral("description"), wanted.value(QStringLiteral("description"))},
                        {QStringLiteral("trigger_description"),
                            QStringLiteral("Press %1")
                                .arg(wanted.value(QStringLiteral("preferred_trigger")).toString())}}});
            if (code == 0)
                results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
        } else {
            return false;
        }
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << results;
        return _bus.send(response);
    }

private:
    static QString _handle(const QString &kind, QString sender, const QString &token)
    {
        sender = sender.mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, sender, token);
    }

    QDBusConnection _bus;
};
