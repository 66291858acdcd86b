#include "ui/widgets/face_button_accessible.h"

#include "ui/widgets/face_button.h"

namespace blorp {

FaceButtonAccessible::FaceButtonAccessible(FaceButton *button)
    : PressableAccessible(button, QAccessible::Button)
{ }

QAccessible::Role FaceButtonAccessible::role() const
{
    return control()->accessibleRole();
}

QAccessible::State FaceButtonAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // A button that cannot be clicked now (an empty cell, a page without clips) is unavailable.
    state.disabled = state.disabled || !control()->isClickable();
    control()->addAccessibleState(state);
    return state;
}

QString FaceButtonAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Description) {
        QString status = control()->accessibleStatus();
        if (!status.isEmpty())
            return status;
    }
    return QAccessibleWidget::text(t);
}

} // namespace blorp
