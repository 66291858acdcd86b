#pragma once

#include "core/catalogue/sound_button.h"
#include "shortcuts/shortcut_backend.h"
#include "shortcuts/shortcut_table.h"

#include <QObject>

#include <memory>
#include <optional>

namespace blorp {

// The global shortcuts of the board: which action has which key combination, kept in the
// preferences under shortcuts/global, bound through one backend (X11 or the desktop portal).
// The board sees only triggered(action); actions are "stop", "random", "replay" and clip ids.
class GlobalShortcuts : public QObject
{
    Q_OBJECT

public:
    static const QString preferencesKey;

    // `sounds` is the catalogue, read afresh at every use; it must outlive this object.
    // Without a backend nothing can be bound, and unavailableReason() says so.
    GlobalShortcuts(
        std::unique_ptr<ShortcutBackend> backend, const SoundList &sounds, QObject *parent = nullptr);
    ~GlobalShortcuts() override;

    // The backend this desktop offers, by Qt's platform: the portal on Wayland, X11 grabs on
    // X11, none elsewhere (offscreen, minimal).
    static std::unique_ptr<ShortcutBackend> backendForDesktop(const QString &platformName);

    // Reads the preferences and binds what they hold; malformed values are said on standard error.
    void load();

    bool isAvailable() const { return unavailableReason().isEmpty(); }
    QString unavailableReason() const;
    QString backendName() const;

    // Every action that has a combination, in the order the dialog lists them.
    QStringList actions() const;
    std::optional<QKeySequence> keys(const QString &action) const;
    ShortcutStatus status(const QString &action) const;
    // "Stop", "Random clip", "Replay", or the clip's label.
    QString actionLabel(const QString &action) const;
    // The action already using `keys`, if any.
    std::optional<QString> actionFor(const QKeySequence &keys) const;

    // Binds `keys` to `action`. An empty text when asked of the desktop (the answer comes with
    // statusChanged(), and the binding is saved once it works); otherwise why not.
    QString assign(const QString &action, const QKeySequence &keys);
    void remove(const QString &action);

    // While a combination is being recorded in our own window, the bound ones reach it too.
    void setRecording(bool recording);

signals:
    // A bound combination was pressed while any program had the focus.
    void triggered(const QString &action);
    // An action's binding or status changed (also when one was added or removed).
    void changed();
    // An assignment did not work and was undone; `message` says why ("Ctrl+Alt+1 is used by
    // another program").
    void assignmentFailed(const QString &action, const QString &message);

private:
    QSet<QString> _clipIds() const;
    QMap<QString, ShortcutRequest> _requests() const;
    void _bind();
    void _save() const;
    void _onStatusChanged(const QString &action);
    void _onActivated(const QString &action);

    std::unique_ptr<ShortcutBackend> _backend;
    const SoundList *_sounds;
    ShortcutTable::Bindings _bindings;
    // Entries for clips the catalogue does not have: kept as they were.
    ShortcutTable::Bindings _dormant;
    // An assignment waiting for the desktop's answer, with what it replaces.
    struct Pending
    {
        QString action;
        std::optional<QKeySequence> previous;
    };
    std::optional<Pending> _pending;
};

} // namespace blorp
