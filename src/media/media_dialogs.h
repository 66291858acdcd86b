#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace blorp {

// The dialogs the media operations show. The default shows real Qt dialogs; tests give
// their own to answer them. `parent` is the calling screen and is alive at each call.
class MediaDialogs
{
public:
    virtual ~MediaDialogs() = default;

    // Shows a message with an "OK" button and returns at once, without waiting for it.
    virtual void showMessage(QWidget *parent, const QString &title, const QString &message) = 0;
    // Asks a question with "Cancel" and "Confirm"; true only for "Confirm".
    virtual QCoro::Task<bool> confirm(QWidget *parent, const QString &title, const QString &message) = 0;
    // Lets the user pick one existing file with one of `extensions` (without the dot).
    // Nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> pickFile(QWidget *parent, const QStringList &extensions) = 0;
};

// QMessageBox and QFileDialog, shown window-modal over the calling screen.
class QtMediaDialogs : public MediaDialogs
{
public:
    void showMessage(QWidget *parent, const QString &title, const QString &message) override;
    QCoro::Task<bool> confirm(QWidget *parent, const QString &title, const QString &message) override;
    QCoro::Task<std::optional<QString>> pickFile(QWidget *parent, const QStringList &extensions) override;
};

} // namespace blorp
