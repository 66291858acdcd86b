#pragma once

#include "ui/board_dialog.h"

// Product name, version, copyright notice and tagline.
class AboutDialog : public BoardDialog
{
    Q_OBJECT

public:
    static constexpr int dialogWidth = 500;
    static constexpr int dialogMaxHeight = 600;

    explicit AboutDialog(QWidget *parent = nullptr);
};
