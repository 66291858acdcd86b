#pragma once

#include <QPointer>
#include <QWidget>

namespace blorp {

class DesktopSoundboardState;

// The dark bar above the matrix that names the clip last started, in straight double
// quotes; it keeps one line of height while no clip has been started.
class ClipTitleBar : public QWidget
{
    Q_OBJECT

public:
    explicit ClipTitleBar(DesktopSoundboardState *state, QWidget *parent = nullptr);

    // The text shown: empty, or the label between two U+0022 characters.
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont _titleFont() const;

    QPointer<DesktopSoundboardState> _state;
    QString _shown;
};

} // namespace blorp
