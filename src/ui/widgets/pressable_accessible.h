#pragma once

#include <QAccessibleWidget>

namespace blorp {

// A painted control as assistive technology sees it, with the one action all of ours have:
// press, which clicks it. Subclasses add the role, name and states of their kind of control.
template <typename Control> class PressableAccessible : public QAccessibleWidget
{
public:
    PressableAccessible(Control *control, QAccessible::Role role)
        : QAccessibleWidget(control, role)
    { }

    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString &actionName) override
    {
        if (actionName == QAccessibleActionInterface::pressAction())
            control()->click();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

protected:
    Control *control() const { return static_cast<Control *>(widget()); }
};

} // namespace blorp
