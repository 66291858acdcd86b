#pragma once

#include "shortcuts/shortcut_backend.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMap>
#include <QVariantMap>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace blorp {

// Global shortcuts through the XDG desktop portal (org.freedesktop.portal.GlobalShortcuts) on
// the session bus, for Wayland desktops. Every change of the bindings opens a new portal
// session and binds all of them there; the desktop may ask the user to confirm or change
// the keys, and the trigger it reports is each action's status().trigger.
class PortalShortcutBackend : public ShortcutBackend
{
    Q_OBJECT

public:
    explicit PortalShortcutBackend(
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~PortalShortcutBackend() override;

    QString name() const override { return QStringLiteral("desktop portal"); }
    void setBindings(const QMap<QString, ShortcutRequest> &bindings) override;
    ShortcutStatus status(const QString &action) const override;
    QString unavailableReason() const override { return _unavailable; }

    // The portal's interface version, 0 until it answered (or when it has none).
    uint version() const { return _version; }

signals:
    // The portal answered whether it offers global shortcuts (see unavailableReason()).
    void ready();

private slots:
    void _onResponse(uint code, const QVariantMap &results, const QDBusMessage &message);
    void _onActivated(const QDBusMessage &message);
    void _onShortcutsChanged(const QDBusMessage &message);

private:
    enum class Step { CreateSession, BindShortcuts };

    void _askVersion();
    void _startSession();
    void _bindShortcuts();
    void _closeSession();
    // Calls `method` on the portal with a fresh request handle, whose Response ends `step`.
    void _request(Step step, const QString &method, QList<QVariant> arguments, QVariantMap options);
    void _setAll(const ShortcutStatus &status);
    void _applyShortcuts(const QVariant &shortcuts);
    QString _token();

    QDBusConnection _bus;
    QMap<QString, ShortcutRequest> _wanted;
    QMap<QString, ShortcutStatus> _status;
    QString _unavailable;
    uint _version = 0;
    bool _asked = false; // the version question has been answered
    QString _session;
    // The request whose Response is awaited, and for what.
    QString _requestPath;
    Step _step = Step::CreateSession;
    int _tokens = 0;
};

} // namespace blorp
