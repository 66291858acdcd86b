#include "ui/widgets/clickable_label_accessible.h"

#include "ui/widgets/clickable_label.h"

namespace blorp {

ClickableLabelAccessible::ClickableLabelAccessible(ClickableLabel *label)
    : QAccessibleWidget(label, QAccessible::Link)
{ }

ClickableLabel *ClickableLabelAccessible::_label() const
{
    return static_cast<ClickableLabel *>(widget());
}

QAccessible::Role ClickableLabelAccessible::role() const
{
    return _label()->accessibleRole();
}

QAccessible::State ClickableLabelAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.linked = role() == QAccessible::Link;
    return state;
}

QString ClickableLabelAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name && _label()->accessibleName().isEmpty())
        return _label()->text();
    return QAccessibleWidget::text(t);
}

QStringList ClickableLabelAccessible::actionNames() const
{
    return {QAccessibleActionInterface::pressAction()};
}

void ClickableLabelAccessible::doAction(const QString &actionName)
{
    if (actionName == QAccessibleActionInterface::pressAction())
        _label()->click();
}

QStringList ClickableLabelAccessible::keyBindingsForAction(const QString &) const
{
    return {};
}

} // namespace blorp
