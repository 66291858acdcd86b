#pragma once

#include <QAccessibleWidget>

namespace blorp {

class FaceButton;

// How a painted button appears to assistive technology: the role, name, states and status
// the button reports, and a press action that clicks it.
class FaceButtonAccessible : public QAccessibleWidget
{
public:
    explicit FaceButtonAccessible(FaceButton *button);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    FaceButton *_button() const;
};

} // namespace blorp
