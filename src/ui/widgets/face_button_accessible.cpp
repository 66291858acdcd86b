#include "ui/widgets/face_button_accessible.h"

#include "ui/widgets/face_button.h"

namespace blorp {

FaceButtonAccessible::FaceButtonAccessible(FaceButton *button)
    : QAccessibleWidget(button, QAccessible::Button)
{ }

FaceButton *FaceButtonAccessible::_button() const
{
    return static_cast<FaceButton *>(widget());
}

QAccessible::Role FaceButtonAccessible::role() const
{
    return _button()->accessibleRole();
}

QAccessible::State FaceButtonAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // A button that cannot be clicked now (an empty cell, a page without clips) is unavailable.
    state.disabled = state.disabled || !_button()->isClickable();
    _button()->addAccessibleState(state);
    return state;
}

QString FaceButtonAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Description) {
        const QString status = _button()->accessibleStatus();
        if (!status.isEmpty())
            return status;
    }
    return QAccessibleWidget::text(t);
}

QStringList FaceButtonAccessible::actionNames() const
{
    return {QAccessibleActionInterface::pressAction()};
}

void FaceButtonAccessible::doAction(const QString &actionName)
{
    if (actionName == QAccessibleActionInterface::pressAction())
        _button()->click();
}

QStringList FaceButtonAccessible::keyBindingsForAction(const QString &) const
{
    return {};
}

} // namespace blorp
