#pragma once

#include <QAccessible>
#include <QWidget>

namespace blorp {

// Base of the board's painted buttons: a face drawn inside the widget (the margin around
// it holds a glow), clickable by press and release on the face, with the hand cursor over
// the face only while the button is clickable. A button given Qt::TabFocus is pressed with
// Space or Enter while it has the focus, and shows a ring then; other keys go on to the
// screen.
class FaceButton : public QWidget
{
    Q_OBJECT

public:
    explicit FaceButton(QWidget *parent = nullptr);

    bool isClickable() const { return _clickable; }
    void setClickable(bool clickable);

    // Where the face is drawn; clicks and the hand cursor count only there.
    virtual QRect faceRect() const { return rect(); }

    // What assistive technology is told beside the accessible name: the role, states such
    // as checked or selected, and a short status ("Playing").
    virtual QAccessible::Role accessibleRole() const { return QAccessible::Button; }
    virtual void addAccessibleState(QAccessible::State &) const { }
    virtual QString accessibleStatus() const { return {}; }
    // Tells assistive technology that the states in `changed` may have flipped.
    void notifyAccessibleState(QAccessible::State changed);
    // The screen keeps the keyboard focus and moves a selection over its buttons: a screen
    // reader follows the selected button as if it had the focus.
    bool isInFocusedScreen() const;
    void notifyAccessibleFocus();

    // Acts as a press and release on the face would: assistive technology's press action.
    void click();

signals:
    void clicked();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _updateCursor(const QPoint &pos);

    bool _clickable = true;
    bool _pressed = false;
};

} // namespace blorp
