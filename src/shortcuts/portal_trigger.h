#pragma once

#include <QKeySequence>
#include <QString>

namespace blorp {

// Key combinations in the form the desktop portal's shortcuts use: modifiers CTRL, ALT, SHIFT
// and LOGO, then the key's X keysym name, joined by "+" ("CTRL+ALT+b").
namespace PortalTrigger {

QString fromKeys(const QKeySequence &keys);

} // namespace PortalTrigger

} // namespace blorp
