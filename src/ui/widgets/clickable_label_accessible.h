#pragma once

#include "ui/widgets/pressable_accessible.h"

namespace blorp {

class ClickableLabel;

// A clickable text as assistive technology sees it: a link (or a button), named by its text
// unless it has an accessible name of its own, with a press action that clicks it.
class ClickableLabelAccessible : public PressableAccessible<ClickableLabel>
{
public:
    explicit ClickableLabelAccessible(ClickableLabel *label);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
};

} // namespace blorp
