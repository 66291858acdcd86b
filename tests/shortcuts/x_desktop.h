#pragma once

// What a person does at an X11 desktop, done by real X clients on the test's own Xvfb
// (tests/harness/with-xvfb): another program's window with the keyboard focus (xev), key
// presses through the XTEST extension as a keyboard would make them (xdotool), NumLock and
// CapsLock, and a second X client holding key grabs of its own.

#include <QProcess>
#include <QStringList>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace XDesktop {

// Runs a short X client to its end; its standard output, or nothing when it failed.
inline std::optional<QString> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
            process.readAllStandardError().constData());
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Presses and releases `keys` ("ctrl+alt+b") wherever the keyboard focus is.
inline bool press(const QString &keys)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}).has_value();
}

// Another program's window, holding the keyboard focus while it lives.
class OtherProgram
{
public:
    explicit OtherProgram(const QString &title = QStringLiteral("Another program"))
        : _title(title)
    {
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.start(QStringLiteral("xev"), {QStringLiteral("-name"), title});
    }
    ~OtherProgram()
    {
        _process.kill();
        _process.waitForFinished();
    }

    // Gives it the focus and waits until the server says it has it.
    bool focus()
    {
        if (!_process.waitForStarted())
            return false;
        const std::optional<QString> window = run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                QStringLiteral("^%1$").arg(_title)});
        if (!window || window->isEmpty())
            return false;
        _window = window->section(QLatin1Char('\n'), 0, 0);
        return run(QStringLiteral("xdotool"),
                   {QStringLiteral("windowfocus"), QStringLiteral("--sync"), _window})
            && hasFocus();
    }

    bool hasFocus() const
    {
        return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}) == _window;
    }

private:
    QString _title;
    QString _window;
    QProcess _process;
};

// The locks as modifiers: CapsLock is Lock, NumLock is Mod2 in Xvfb's keymap.
enum class Lock : uint16_t { Caps = XCB_MOD_MASK_LOCK, Num = XCB_MOD_MASK_2 };

// Whether `lock` is on, as the server reports the keyboard's modifier state.
inline bool lockIsOn(Lock lock)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_pointer_reply_t *reply
        = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    const bool on = reply && (reply->mask & uint16_t(lock));
    std::free(reply);
    xcb_disconnect(connection);
    return on;
}

// Sets a lock by pressing its key, as a person would; true once the server reports the state.
inline bool setLock(Lock lock, bool on)
{
    if (lockIsOn(lock) != on
        && !press(lock == Lock::Caps ? QStringLiteral("Caps_Lock") : QStringLiteral("Num_Lock")))
        return false;
    return lockIsOn(lock) == on;
}

// A second X client: it grabs combinations for itself, and tells whether one is free.
class OtherClient
{
public:
    OtherClient()
        : _connection(xcb_connect(nullptr, nullptr))
        , _symbols(xcb_key_symbols_alloc(_connection))
    {
        _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
    }
    ~OtherClient()
    {
        xcb_key_symbols_free(_symbols);
        xcb_disconnect(_connection); // its grabs end with it
    }

    bool connected() const { return !xcb_connection_has_error(_connection); }

    // Grabs the key of `keysym` with exactly `modifiers`; false when the server refused it.
    bool grab(xcb_keysym_t keysym, uint16_t modifiers)
    {
        const xcb_keycode_t keycode = keycodeOf(keysym);
        xcb_generic_error_t *error = xcb_request_check(_connection,
            xcb_grab_key_checked(
                _connection, 1, _root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return !error;
    }

    void ungrab(xcb_keysym_t keysym, uint16_t modifiers)
    {
        xcb_ungrab_key(_connection, keycodeOf(keysym), _root, modifiers);
        sync();
    }

    // True when every lock variant of the combination is free: grabs each and gives it back.
    bool isFree(xcb_keysym_t keysym, uint16_t modifiers)
    {
        // Xvfb's keymap has NumLock on Mod2.
        for (const int lock :
            {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK}) {
            if (!grab(keysym, uint16_t(modifiers | lock)))
                return false;
            ungrab(keysym, uint16_t(modifiers | lock));
        }
        return true;
    }

private:
    xcb_keycode_t keycodeOf(xcb_keysym_t keysym)
    {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(_symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    }
    void sync()
    {
        std::free(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
    }

    xcb_connection_t *_connection;
    xcb_key_symbols_t *_symbols;
    xcb_window_t _root = 0;
};

} // namespace XDesktop
