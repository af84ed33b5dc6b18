#pragma once

#include <QString>

class QWindow;

// Brings a window to the front for a launch that asked for it. The launcher's activation token
// lets the desktop give the window the focus that the launch's click earned, rather than
// treating the raise as an app stealing focus: on Wayland it is the xdg-activation token, on
// X11 the startup notification id, which also ends the launcher's busy feedback.
namespace zephrilon::WindowActivation {

// Shows the window (restoring it when minimised), raises it and asks for the focus, with
// `token` when it is not empty.
void activate(QWindow& window, const QString& token);

}  // namespace zephrilon::WindowActivation
