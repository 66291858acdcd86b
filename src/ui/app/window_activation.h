#pragma once

#include <QString>

class QWidget;

namespace blorp {

// Brings a window of ours to the front when another program (a later start from the menu
// or the command line) asks for it, not a click in it.
namespace WindowActivation {

// Shows `window` un-minimised, on top and with the keyboard focus. `startupId` (X11) and
// `activationToken` (Wayland) are what the launcher gave the later start, empty when none.
void bringToFront(QWidget *window, const QString &startupId, const QString &activationToken);

// The X server time in an X11 startup id ("..._TIME12345"), or 0 (meaning "now") when none.
quint32 startupTime(const QString &startupId);

} // namespace WindowActivation

} // namespace blorp
