#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace blorp {

// The questions and messages of the media operations, shown over the calling screen. The
// screen gives the real dialogs; tests give their own to answer them. The media manager only
// calls these while its calling screen is still there.
class MediaPrompts
{
public:
    virtual ~MediaPrompts() = default;

    // Shows a message with an "OK" button and returns at once, without waiting for it.
    virtual void showMessage(const QString &title, const QString &message) = 0;
    // Asks a question with "Cancel" and "Confirm"; true only for "Confirm".
    virtual QCoro::Task<bool> confirm(const QString &title, const QString &message) = 0;
    // Lets the user pick one existing file with one of `extensions` (without the dot).
    // Nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> pickFile(const QStringList &extensions) = 0;
};

} // namespace blorp
