#include "ui/app/accessibility.h"

#include "ui/app/main_window.h"
#include "ui/board/clip_title_bar.h"
#include "ui/board/now_playing_panel.h"
#include "ui/widgets/clickable_label.h"
#include "ui/widgets/clickable_label_accessible.h"
#include "ui/widgets/face_button.h"
#include "ui/widgets/face_button_accessible.h"
#include "ui/widgets/painted_text_accessible.h"

#include <QAccessibleWidget>

namespace blorp {

namespace Accessibility {

namespace {

QAccessibleInterface *interfaceFor(const QString &, QObject *object)
{
    // A plain top-level QWidget would be a nameless "filler"; screen readers look for a frame.
    if (auto *window = qobject_cast<MainWindow *>(object))
        return new QAccessibleWidget(window, QAccessible::Window);
    if (auto *button = qobject_cast<FaceButton *>(object))
        return new FaceButtonAccessible(button);
    if (auto *label = qobject_cast<ClickableLabel *>(object))
        return new ClickableLabelAccessible(label);
    if (auto *title = qobject_cast<ClipTitleBar *>(object))
        return new PaintedTextAccessible(title);
    if (auto *panel = qobject_cast<NowPlayingPanel *>(object))
        return new QAccessibleWidget(panel, QAccessible::Graphic);
    return nullptr;
}

} // namespace

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(interfaceFor);
}

} // namespace Accessibility

} // namespace blorp
