#pragma once

#include <QObject>

class QWidget;

namespace blorp {

// Watches raw key-downs (repeats included) while the keyboard focus is inside `scope`, and
// calls `onOpen` for L with Shift and Command/Control held. It never consumes the event.
class DevModeKeyListener : public QObject
{
    Q_OBJECT

public:
    DevModeKeyListener(QWidget *scope, std::function<void()> onOpen);
    ~DevModeKeyListener() override;

    static bool isDevModeCombination(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_scope;
    std::function<void()> _onOpen;
};

} // namespace blorp
