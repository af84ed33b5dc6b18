/*
 * Raises and focuses a window for a launch, passing the launcher's token in the way each windowing
 * system expects. activate() restores, shows and raises the window. On X11 it then hands off to
 * activateOnX11(), which stores the token as the window's startup id, asks the window manager for
 * activation as of the launching click, and sends the startup notification's remove message. On
 * Wayland it puts the token in the environment for Qt to pick up.
 */
#include "Platform/Desktop/WindowActivation.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QWindow>
#include <cstdlib>
#include <cstring>

namespace zephrilon::WindowActivation {

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    // Interns the atom synchronously; a failed reply gives XCB_ATOM_NONE. xcb allocates the reply,
    // and it is freed here, null included.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

xcb_window_t rootOf(xcb_connection_t* connection) {
    // Returns the root window of the first screen listed in the connection setup.
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The startup notification "remove" message, in 20-byte pieces, which tells the launcher that
// the launch it started has its window.
void endStartupNotification(xcb_connection_t* connection, xcb_window_t window,
                            const QString& token) {
    QByteArray message = "remove: ID=\"";
    for (const char byte : token.toUtf8()) {
        // The ID value is quoted, so a quote or backslash in the token gets a backslash first:
        // ab"c is sent as ID="ab\"c".
        if (byte == '"' || byte == '\\') {
            message += '\\';
        }
        message += byte;
    }
    message += "\"";
    // The trailing NUL is sent as part of the message, marking where the text ends inside the last
    // piece.
    message += '\0';
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    // Each client message carries at most 20 bytes. The first piece goes out as
    // _NET_STARTUP_INFO_BEGIN and the rest as _NET_STARTUP_INFO. A 45-byte message goes out as 20,
    // 20 and 5 bytes, the last piece zero-padded by the value-initialised event.
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = window;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + offset,
                    size_t(qMin<qsizetype>(20, message.size() - offset)));
        // Sent to the root window with the PropertyChange mask, so clients that select that event
        // on the root receive it.
        xcb_send_event(connection, 0, rootOf(connection), XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
}

void activateOnX11(QWindow& window, const QString& token) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The connection is null when Qt offers no X11 interface; then only Qt's own activation
    // request is made.
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // Qt's activation request goes out first, even without a token; the steps below only add to
    // it.
    window.requestActivate();
    if (!connection || token.isEmpty()) {
        return;
    }
    const auto id = xcb_window_t(window.winId());
    const QByteArray value = token.toUtf8();
    // Stores the token on the window as a UTF8_STRING _NET_STARTUP_ID, replacing any earlier
    // value.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_STARTUP_ID"),
                        atom(connection, "UTF8_STRING"), 8, uint32_t(value.size()),
                        value.constData());
    // The token carries the time of the click that launched us ("..._TIME<n>"). Asking for the
    // focus as of that time lets the window manager grant it.
    static const QRegularExpression time(QStringLiteral("_TIME(\\d+)$"));
    const QRegularExpressionMatch match = time.match(token);
    // Without a _TIME suffix no _NET_ACTIVE_WINDOW message is sent. A token ending "_TIME12345"
    // asks for the focus as of timestamp 12345.
    if (match.hasMatch()) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = atom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 1;  // from an application
        // toUInt gives 0 when the digits do not fit in 32 bits.
        event.data.data32[1] = match.captured(1).toUInt();
        // Sent to the root window with the substructure masks, which the window manager selects.
        xcb_send_event(connection, 0, rootOf(connection),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
    }
    endStartupNotification(connection, id, token);
    // xcb buffers requests; the flush sends the property and both messages now.
    xcb_flush(connection);
}

}  // namespace

void activate(QWindow& window, const QString& token) {
    // Clears only the minimised bit, so a maximised or full-screen state is kept.
    if (window.windowStates() & Qt::WindowMinimized) {
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    }
    window.show();
    // Offscreen windows have no stacking order to raise in.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        window.raise();
    }
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Returns here because activateOnX11 makes its own requestActivate call.
        activateOnX11(window, token);
        return;
    }
    // Qt's Wayland platform takes the token from the environment at the next activation.
    if (!token.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    }
    // On platforms other than X11 and Wayland this is a plain request with no token.
    window.requestActivate();
}

}  // namespace zephrilon::WindowActivation
