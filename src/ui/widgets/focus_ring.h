#pragma once

#include <QRect>

class QWidget;

namespace blorp {

// The keys that press a focused control.
bool isActivationKey(int key);

// A gold ring around `area` of `widget`, drawn over what the widget painted: the mark of
// the control that has the keyboard focus.
void paintFocusRing(QWidget *widget, const QRect &area);

// Gives a toolkit control (a push button) the same gold ring while it has the focus: the
// style's own focus mark is too faint to be seen on the board's dark look.
void showGoldFocusRing(QWidget *widget);

} // namespace blorp
