#pragma once

#include "shortcuts/shortcut_backend.h"

#include <QList>
#include <QMap>

#include <cstdint>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;
// xcb-keysyms' own name for xcb_key_symbols_t: declared here to keep its header out of ours.
struct _XCBKeySymbols; // NOLINT(bugprone-reserved-identifier)
struct xcb_mapping_notify_event_t;

namespace blorp {

// Global shortcuts on an X11 display: passive key grabs on the root window, over a connection
// of our own (so it works whatever Qt's platform is). Each combination is grabbed once for
// every state of NumLock and CapsLock, which would otherwise hide it. A combination that
// another client holds is refused by the server at once and reported as Taken.
class X11ShortcutBackend : public ShortcutBackend
{
    Q_OBJECT

public:
    // nullptr when there is no X display to connect to (DISPLAY unset or refused).
    static std::unique_ptr<X11ShortcutBackend> connect(QObject *parent = nullptr);
    ~X11ShortcutBackend() override;

    QString name() const override { return QStringLiteral("X11"); }
    void setBindings(const QMap<QString, ShortcutRequest> &bindings) override;
    ShortcutStatus status(const QString &action) const override;
    // A grab on the root window takes the keys from our own windows too: lifted while paused.
    void setPaused(bool paused) override;

private:
    struct Grab
    {
        uint8_t keycode = 0;
        uint16_t modifiers = 0; // Shift, Control, Alt, Super as the server sees them
    };
    struct Binding
    {
        QKeySequence keys;
        QList<Grab> grabs; // the combination's keycodes, without the lock variants
        ShortcutStatus status;
    };

    X11ShortcutBackend(xcb_connection_t *connection, QObject *parent);

    void _readModifierMap();
    // The keycodes and modifier mask for `keys`; empty when the keyboard has no such key.
    QList<Grab> _grabsFor(const QKeySequence &keys) const;
    // Grabs every lock variant of every grab; on any refusal gives them all back.
    ShortcutStatus _grabAll(const QList<Grab> &grabs, const QKeySequence &keys);
    void _ungrabAll(const QList<Grab> &grabs);
    QList<uint16_t> _lockVariants() const;
    void _readEvents();
    void _remap(xcb_mapping_notify_event_t *event);

    xcb_connection_t *_connection;
    _XCBKeySymbols *_symbols;
    uint32_t _root = 0;
    QSocketNotifier *_notifier = nullptr;
    uint16_t _numLockMask = 0;
    uint16_t _altMask = 0;
    uint16_t _superMask = 0;
    QMap<QString, Binding> _bindings;
    bool _paused = false;
};

} // namespace blorp
