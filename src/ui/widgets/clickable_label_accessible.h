#pragma once

#include <QAccessibleWidget>

namespace blorp {

class ClickableLabel;

// A clickable text as assistive technology sees it: a link (or a button), named by its text
// unless it has an accessible name of its own, with a press action that clicks it.
class ClickableLabelAccessible : public QAccessibleWidget
{
public:
    explicit ClickableLabelAccessible(ClickableLabel *label);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    ClickableLabel *_label() const;
};

} // namespace blorp
