#include "ui/widgets/painted_text_accessible.h"

#include <QWidget>

namespace blorp {

PaintedTextAccessible::PaintedTextAccessible(QWidget *widget, QAccessible::Role role)
    : QAccessibleWidget(widget, role)
{ }

void *PaintedTextAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State PaintedTextAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    return state;
}

QString PaintedTextAccessible::_content() const
{
    return widget()->accessibleName();
}

void PaintedTextAccessible::selection(int, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

int PaintedTextAccessible::selectionCount() const
{
    return 0;
}

void PaintedTextAccessible::addSelection(int, int) { }

void PaintedTextAccessible::removeSelection(int) { }

void PaintedTextAccessible::setSelection(int, int, int) { }

int PaintedTextAccessible::cursorPosition() const
{
    return 0;
}

void PaintedTextAccessible::setCursorPosition(int) { }

QString PaintedTextAccessible::text(int startOffset, int endOffset) const
{
    const QString content = _content();
    // -1 as the end means "to the end" for AT-SPI clients.
    if (endOffset < 0 || endOffset > content.size())
        endOffset = int(content.size());
    startOffset = qBound(0, startOffset, endOffset);
    return content.mid(startOffset, endOffset - startOffset);
}

int PaintedTextAccessible::characterCount() const
{
    return int(_content().size());
}

QRect PaintedTextAccessible::characterRect(int) const
{
    return {};
}

int PaintedTextAccessible::offsetAtPoint(const QPoint &) const
{
    return -1;
}

void PaintedTextAccessible::scrollToSubstring(int, int) { }

QString PaintedTextAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = offset;
    *endOffset = offset;
    return {};
}

} // namespace blorp
