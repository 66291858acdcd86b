#include "ui/devmode/dev_mode_key_listener.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace blorp {

DevModeKeyListener::DevModeKeyListener(QWidget *scope, std::function<void()> onOpen)
    : QObject(scope)
    , _scope(scope)
    , _onOpen(std::move(onOpen))
{
    // Installed on the application so that the key is seen before any view inside the
    // scope handles it, wherever the focus sits inside.
    qApp->installEventFilter(this);
}

DevModeKeyListener::~DevModeKeyListener()
{
    qApp->removeEventFilter(this);
}

bool DevModeKeyListener::isDevModeCombination(int key, Qt::KeyboardModifiers modifiers)
{
    // Qt reports Command as Control on macOS; Meta stands for it elsewhere.
    return key == Qt::Key_L && modifiers.testFlag(Qt::ShiftModifier)
        && (modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::MetaModifier));
}

bool DevModeKeyListener::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || (widget != _scope && !_scope->isAncestorOf(widget)))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (isDevModeCombination(key->key(), key->modifiers()))
        _onOpen();
    return false;
}

} // namespace blorp
