#pragma once

#include "ui/dialogs/board_dialog.h"

#include <QStringList>

namespace blorp {

// The quick-start guide with the keyboard commands.
class HelpDialog : public BoardDialog
{
    Q_OBJECT

public:
    static constexpr int dialogWidth = 600;
    static constexpr int dialogMaxHeight = 700;

    explicit HelpDialog(QWidget *parent = nullptr);

    static QString usageText();
    static QStringList keyboardCommands();
    static QString linkText();
};

} // namespace blorp
