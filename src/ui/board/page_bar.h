#pragma once

#include "core/catalogue/catalogue.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/widgets/colors.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace blorp {

class FaceButton;

// The top strip: seven page buttons on two rows (Page 1–3 then replay and random on the
// first, Page 4–7 on the second). The buttons light up to tell how the clip playing was
// started; the page of a random clip pulses when it is not the page shown.
class PageBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int pageButtonCount = Catalogue::boardPages;
    // A row's height (the face is 8 px lower, for the glow): roomy, and the least it gives
    // up to on a low window.
    static constexpr int rowHeight = 46;
    static constexpr int minimumRowHeight = 32;
    // The room above the two rows.
    static constexpr int topMargin = 4;

    explicit PageBar(DesktopSoundboardState *state, QWidget *parent = nullptr);

    // Sets the height of both rows (clamped to minimumRowHeight .. rowHeight).
    void setRowHeight(int height);

    FaceButton *pageButton(int slot) const { return _pages.value(slot); }
    FaceButton *replayButton() const { return _replay; }
    FaceButton *randomButton() const { return _random; }

    // The faces' colours for the looks the state decides (for painting and tests).
    DesktopSoundboardState::PageButtonLook pageLook(int slot) const;
    Colors::Face pageFace(int slot) const;
    bool isLit(bool (DesktopSoundboardState::*rule)() const) const;
    Colors::Face actionFace(Colors::Face normal, bool lit) const;
    // How far towards white a lit action button's face is (0 when not lit).
    double actionWhiteness(bool lit) const;

    // The page labels' pixel size on a face: 15 px (their size at the default window), less
    // where the face is too low or narrow for it.
    static int labelSizeFor(const QRect &face, const QFont &font);
    // The side of the replay and random icons on a face.
    static int iconSideFor(const QRect &face);

private:
    void _rebuild();
    void _onPulse();
    void _onFlash();

    QPointer<DesktopSoundboardState> _state;
    QList<FaceButton *> _pages;
    FaceButton *_replay = nullptr;
    FaceButton *_random = nullptr;
    struct Shown
    {
        int pageCount;
        int currentPage;
        bool isPlaying;
        std::optional<DesktopSoundboardState::Trigger> lastTrigger;
        std::optional<int> playingPage;
        bool isFlashing;
        bool operator==(const Shown &) const = default;
    };

    std::optional<Shown> _shown;
};

} // namespace blorp
