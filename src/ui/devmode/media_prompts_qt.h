#pragma once

#include "media/media_prompts.h"

#include <QPointer>
#include <QWidget>

namespace blorp {

// The media operations' questions and messages as QMessageBox and QFileDialog, window-modal
// over `parent`. Once the parent is gone nothing is shown and every question answers no.
class QtMediaPrompts : public MediaPrompts
{
public:
    // Room a title bar keeps beside the title for the window's buttons and its icon.
    static constexpr int titleBarButtonsRoom = 160;

    explicit QtMediaPrompts(QWidget *parent);

    void showMessage(const QString &title, const QString &message) override;
    QCoro::Task<bool> confirm(const QString &title, const QString &message) override;
    QCoro::Task<std::optional<QString>> pickFile(const QStringList &extensions) override;

private:
    QPointer<QWidget> _parent;
};

} // namespace blorp
