#pragma once

#include <QRect>

class QWidget;

namespace blorp {

// The keys that press a focused control.
bool isActivationKey(int key);

// A gold ring around `area` of `widget`, drawn over what the widget painted: the mark of
// the control that has the keyboard focus.
void paintFocusRing(QWidget *widget, const QRect &area);

} // namespace blorp
