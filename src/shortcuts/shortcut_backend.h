#pragma once

#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QString>

namespace blorp {

// Where a global shortcut stands with the desktop.
struct ShortcutStatus
{
    enum class State {
        Pending, // asked for, no answer yet
        Active, // works while other programs have the focus
        Taken, // another program holds the combination
        Failed, // the desktop refused it for another reason
    };
    State state = State::Pending;
    // What the desktop reports as the trigger (it may differ from what was asked for).
    QString trigger;
    // Said to people when state is Taken or Failed.
    QString message;

    bool operator==(const ShortcutStatus &) const = default;
};

// What is asked of the desktop for one action.
struct ShortcutRequest
{
    QKeySequence keys;
    // Shown by desktops that list the shortcuts ("Play “Bonk”").
    QString description;
};

// One way of receiving key combinations while other programs have the focus: X11 grabs or
// the desktop portal. It knows actions only by name.
class ShortcutBackend : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // "X11", "desktop portal".
    virtual QString name() const = 0;
    // Replaces every binding; statusChanged() follows for each action, at once or later.
    virtual void setBindings(const QMap<QString, ShortcutRequest> &bindings) = 0;
    virtual ShortcutStatus status(const QString &action) const = 0;
    // While paused, the combinations reach the focused window as plain keys (so that they can
    // be recorded); backends whose desktop never takes them from our own window ignore it.
    virtual void setPaused(bool paused) { Q_UNUSED(paused); }
    // Empty while the backend can bind shortcuts; otherwise why it cannot, for people.
    virtual QString unavailableReason() const { return {}; }

signals:
    void availabilityChanged();
    // The combination bound to `action` was pressed.
    void activated(const QString &action);
    void statusChanged(const QString &action);
};

} // namespace blorp
