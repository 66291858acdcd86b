#pragma once

#include "ui/widgets/pressable_accessible.h"

namespace blorp {

class FaceButton;

// How a painted button appears to assistive technology: the role, name, states and status
// the button reports, and a press action that clicks it.
class FaceButtonAccessible : public PressableAccessible<FaceButton>
{
public:
    explicit FaceButtonAccessible(FaceButton *button);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
};

} // namespace blorp
