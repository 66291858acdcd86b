#pragma once

#include <QLabel>

namespace blorp {

// A text that acts as a link or a button: hand cursor over it, clicked() on press and
// release over it.
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickableLabel(const QString &text, QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool _pressed = false;
};

} // namespace blorp
