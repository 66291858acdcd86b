#pragma once

#include "ui/dialogs/board_dialog.h"

namespace blorp {

// Product name, version, copyright notice and tagline.
class AboutDialog : public BoardDialog
{
    Q_OBJECT

public:
    static constexpr int dialogWidth = 500;
    static constexpr int dialogMaxHeight = 600;

    explicit AboutDialog(QWidget *parent = nullptr);
};

} // namespace blorp
