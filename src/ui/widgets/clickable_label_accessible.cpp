#include "ui/widgets/clickable_label_accessible.h"

#include "ui/widgets/clickable_label.h"

namespace blorp {

ClickableLabelAccessible::ClickableLabelAccessible(ClickableLabel *label)
    : PressableAccessible(label, QAccessible::Link)
{ }

QAccessible::Role ClickableLabelAccessible::role() const
{
    return control()->accessibleRole();
}

QAccessible::State ClickableLabelAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.linked = role() == QAccessible::Link;
    return state;
}

QString ClickableLabelAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name && control()->accessibleName().isEmpty())
        return control()->text();
    return QAccessibleWidget::text(t);
}

} // namespace blorp
