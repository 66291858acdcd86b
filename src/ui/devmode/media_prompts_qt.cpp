#include "ui/devmode/media_prompts_qt.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QFuture>
#include <QGridLayout>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>

#include <QCoro/QCoroFuture>

#include <memory>

namespace blorp {

namespace {

// Resolves once, with the dialog's answer or with `fallback` when the dialog is destroyed
// unanswered (its parent screen went away), so an awaiting operation never hangs.
template <typename T> class Answer
{
public:
    Answer()
        : _promise(std::make_shared<QPromise<T>>())
    {
        _promise->start();
    }

    void settle(T value) const
    {
        if (_promise->future().isFinished())
            return;
        _promise->addResult(std::move(value));
        _promise->finish();
    }
    QFuture<T> future() const { return _promise->future(); }

private:
    std::shared_ptr<QPromise<T>> _promise;
};

// A message box is as wide as its message: a short one cut its own title off in the window
// manager's title bar. It is made wide enough for the title in a title bar's bold type, with
// room for the window's buttons.
void fitTitle(QMessageBox *box, const QString &title)
{
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!grid)
        return;
    QFont titleFont = box->font();
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(title) + QtMediaPrompts::titleBarButtonsRoom;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
        grid->columnCount());
}

} // namespace

QtMediaPrompts::QtMediaPrompts(QWidget *parent)
    : _parent(parent)
{ }

void QtMediaPrompts::showMessage(const QString &title, const QString &message)
{
    if (!_parent)
        return;
    auto *box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::NoButton, _parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    fitTitle(box, title);
    box->setDefaultButton(box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    box->open();
}

QCoro::Task<bool> QtMediaPrompts::confirm(const QString &title, const QString &message)
{
    if (!_parent)
        co_return false;
    auto *box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, _parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    fitTitle(box, title);
    // One role for both keeps them in this order on every platform's button layout.
    QPushButton *cancel = box->addButton(QLatin1String("Cancel"), QMessageBox::ActionRole);
    QPushButton *confirm = box->addButton(QLatin1String("Confirm"), QMessageBox::ActionRole);
    // Escape, the window's close button and Enter all mean no.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);

    const Answer<bool> answer;
    QObject::connect(box, &QMessageBox::buttonClicked, box,
        [answer, confirm](QAbstractButton *button) { answer.settle(button == confirm); });
    QObject::connect(box, &QMessageBox::finished, box, [answer] { answer.settle(false); });
    QObject::connect(box, &QObject::destroyed, [answer] { answer.settle(false); });
    box->open();
    co_return co_await answer.future();
}

QCoro::Task<std::optional<QString>> QtMediaPrompts::pickFile(const QStringList &extensions)
{
    if (!_parent)
        co_return std::nullopt;
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QLatin1String("*.") + extension;
    auto *dialog = new QFileDialog(_parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QString::fromLatin1("%1 (%2)").arg(
        extensions.join(QLatin1String(", ")).toUpper(), patterns.join(QLatin1Char(' '))));

    const Answer<std::optional<QString>> answer;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [answer, dialog](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            answer.settle(chosen.first());
        else
            answer.settle(std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer.settle(std::nullopt); });
    dialog->open();
    co_return co_await answer.future();
}

} // namespace blorp
