#pragma once

#include <QColor>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class QPushButton;

namespace blorp {

class MediaPrompts;

// The hidden developer-mode screen: export, import and deletion of the user media folder,
// and the way back to the board ("Exit Dev Mode" or Cmd/Ctrl + Shift + L).
class DevModeScreen : public QWidget
{
public:
    // `prompts` answers the media operations' questions; the real Qt dialogs by default.
    // onClose is called from the event loop after the click or key press that asks for it,
    // so the owner may delete the screen there.
    explicit DevModeScreen(
        std::function<void()> onClose, QWidget *parent = nullptr, std::shared_ptr<MediaPrompts> prompts = {});

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    QWidget *_buildTopBar();
    QWidget *_buildBody();
    QWidget *_buildHeading();
    QPushButton *_buildActionButton(const QColor &colour, const QString &subtitle, const QString &icon,
        const QString &title, std::function<QCoro::Task<bool>()> action);
    QPushButton *_buildExitButton();
    QWidget *_buildNote();
    void _requestClose();

    std::function<void()> _onClose;
    std::shared_ptr<MediaPrompts> _prompts;
};

} // namespace blorp
