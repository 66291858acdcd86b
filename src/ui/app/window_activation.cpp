#include "ui/app/window_activation.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace blorp::WindowActivation {

namespace {

template <typename T> using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// X11: Qt's own activation stamps the request with the last event this process saw, which
// the server or the window manager refuses once another window took the focus since. The
// launcher's time, or "now", is what a request on the user's behalf carries.
bool activateOnX11(QWidget *window, quint32 time)
{
    // Other platforms (offscreen among them) may answer as an X11 application while holding
    // no connection: only the xcb platform has one to ask.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !window->windowHandle())
        return false;
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window->winId());
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr), &std::free);
    if (!tree)
        return false;
    const xcb_window_t root = tree->root;

    const xcb_atom_t wmCheck = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const XcbReply<xcb_get_property_reply_t> wm(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, wmCheck, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    if (wm && xcb_get_property_value_length(wm.get()) > 0) {
        // A window manager decides: ask it as the application, with the user's time.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = atom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 1;
        event.data.data32[1] = time;
        xcb_send_event(connection, 0, root,
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char *>(&event));
    } else {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, time);
    }
    xcb_flush(connection);
    return true;
}

} // namespace

quint32 startupTime(const QString &startupId)
{
    static const QRegularExpression stamp(QStringLiteral("_TIME(\\d+)$"));
    const QRegularExpressionMatch match = stamp.match(startupId);
    bool ok = false;
    const quint32 time = match.hasMatch() ? match.captured(1).toUInt(&ok) : 0;
    return ok ? time : XCB_CURRENT_TIME;
}

void bringToFront(QWidget *window, const QString &startupId, const QString &activationToken)
{
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    // Wayland: where Qt speaks the compositor's activation protocol, it takes the token from here.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    if (!activateOnX11(window, startupTime(startupId)))
        window->activateWindow();
}

} // namespace blorp::WindowActivation
