#pragma once

#include <QAccessibleWidget>

namespace blorp {

// A painted widget that shows one line of text, exposed to assistive technology as that
// text: its accessible name is both the name and the content of the text interface.
class PaintedTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit PaintedTextAccessible(QWidget *widget, QAccessible::Role role = QAccessible::StaticText);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    // Read-only text without a cursor or selections.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    using QAccessibleWidget::text;

private:
    QString _content() const;
};

} // namespace blorp
