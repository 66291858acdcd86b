#pragma once

#include "core/catalogue/sound_button.h"
#include "ui/widgets/colors.h"
#include "ui/widgets/face_button.h"
#include "ui/widgets/face_glow.h"

#include <QPixmap>
#include <QPointer>

#include <optional>

class QPainter;

namespace blorp {

class DesktopSoundboardState;

// One cell of the clip matrix: the clip's button, or a blank tile when the page has no
// clip there. The playing clip's face blinks white while the start flash runs, then
// pulses towards white; the selected cell has a gold border and glow.
class ClipButton : public FaceButton
{
    Q_OBJECT

public:
    static constexpr int glowMargin = 5; // room around the face for the selection glow
    static constexpr double radius = 8.0;

    // `cell` is the button's place in the grid, 0 to 15, row by row.
    ClipButton(DesktopSoundboardState *state, int cell, QWidget *parent = nullptr);

    const std::optional<SoundButton> &clip() const { return _clip; }
    void setClip(std::optional<SoundButton> clip, bool selected);
    bool isSelected() const { return _selected; }
    // True while this button's clip is the one playing.
    bool isAnimated() const;

    QRect faceRect() const override;
    void addAccessibleState(QAccessible::State &state) const override;
    QString accessibleStatus() const override;
    QSize sizeHint() const override { return {160, 90}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

    // The small badge in the corner: the clip's own level ("−6 dB"); empty at 0 dB.
    QString badgeText() const;
    // Where the badge is drawn, in the button's coordinates; empty without one.
    QRectF badgeRect() const;
    // The label's bounds in pixels.
    static constexpr int minimumLabelSize = 10;
    static constexpr int maximumLabelSize = 30;
    // The label's pixel size on a face of that size: larger on larger cells, smaller where
    // the label would otherwise be cut or broken inside a word.
    static int labelPixelSize(const QString &label, const QFont &font, const QSizeF &face);

    // The label as drawn: at most two lines, the second cut with an ellipsis.
    static QStringList labelLines(const QString &label, const QFont &font, int width);

protected:
    void paintEvent(QPaintEvent *event) override;
    // Shift+click previews the clip instead of playing it.
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<DesktopSoundboardState> _state;
    int _cell;
    std::optional<SoundButton> _clip;
    bool _selected = false;
    QString _badge; // as last drawn
    bool _shiftClick = false; // while a release with Shift held is handled

    struct CellKey
    {
        QSize size;
        qreal ratio = 0;
        std::optional<SoundButton> clip;
        bool selected = false;
        bool operator==(const CellKey &) const = default;
    };

    // The tile, border and glow; then the label on it. `halo`: the label gets a dark outline
    // (the white picture, where a white label alone would vanish).
    void _paintFace(QPainter &painter, Colors::Face colors) const;
    void _paintLabel(QPainter &painter, bool halo) const;
    void _paintBadge(QPainter &painter) const;
    QPixmap _renderFace(Colors::Face colors) const;
    QPixmap _renderCell(Colors::Face colors, bool halo) const;

    CellKey _cellKey;
    QPixmap _normal;
    QPixmap _white;
};

} // namespace blorp
