#pragma once

#include <QColor>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class QPushButton;

namespace blorp {

class MediaDialogs;

// The hidden developer-mode screen: export, import and deletion of the user media folder,
// and the way back to the board ("Exit Dev Mode" or Cmd/Ctrl + Shift + L).
class DevModeScreen : public QWidget
{
public:
    // `dialogs` answers the media operations' dialogs; the real Qt dialogs by default.
    // onClose is called from the event loop after the click or key press that asks for it,
    // so the owner may delete the screen there.
    explicit DevModeScreen(
        std::function<void()> onClose, QWidget *parent = nullptr, std::shared_ptr<MediaDialogs> dialogs = {});

    enum class Glyph { DeveloperMode, Save, FolderOpen, DeleteForever, Exit, Info };
    // One of the screen's icons, drawn in `colour` at `size` logical pixels.
    static QPixmap glyph(Glyph glyph, const QColor &colour, int size, qreal devicePixelRatio = 1.0);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPushButton *_buildActionButton(const QColor &colour, const QString &subtitle, Glyph icon,
        const QString &title, std::function<QCoro::Task<bool>()> action);
    void _requestClose();

    std::function<void()> onClose;
    std::shared_ptr<MediaDialogs> _dialogs;
};

} // namespace blorp
