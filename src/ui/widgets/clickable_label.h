#pragma once

#include <QAccessible>
#include <QLabel>

namespace blorp {

// A text that acts as a link or a button: hand cursor over it, clicked() on press and
// release over it, or on Space or Enter while it has the focus (given Qt::TabFocus).
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickableLabel(const QString &text, QWidget *parent = nullptr);

    // A link by default; a text that opens something in place (the help mark) is a button.
    QAccessible::Role accessibleRole() const { return _accessibleRole; }
    void setAccessibleRole(QAccessible::Role role) { _accessibleRole = role; }
    // Acts as a click: assistive technology's press action.
    void click() { emit clicked(); }

signals:
    void clicked();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool _pressed = false;
    QAccessible::Role _accessibleRole = QAccessible::Link;
};

} // namespace blorp
