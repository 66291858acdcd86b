#pragma once

#include "ui/widgets/colors.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace blorp {

class DesktopSoundboardState;
class FaceButton;

// The top strip: seven page buttons on two rows (Page 1–3 then replay and random on the
// first, Page 4–7 on the second). The buttons light up to tell how the clip playing was
// started; the page of a random clip pulses when it is not the page shown.
class PageBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int pageButtonCount = 7;

    explicit PageBar(DesktopSoundboardState *state, QWidget *parent = nullptr);

    FaceButton *pageButton(int slot) const { return _pages.value(slot); }
    FaceButton *replayButton() const { return _replay; }
    FaceButton *randomButton() const { return _random; }

    // What slot `slot`'s page button shows, from the state (for painting and tests).
    enum class PageLook { RandomPlaying, Active, Available, Missing };
    PageLook pageLook(int slot) const;
    Colors::Face pageFace(int slot) const;
    bool isReplayLit() const;
    bool isRandomLit() const;
    Colors::Face actionFace(Colors::Face normal, bool lit) const;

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
        std::optional<QString> lastTrigger;
        std::optional<int> playingPage;
        bool isFlashing;
        bool operator==(const Shown &) const = default;
    };

    int _pageCount = 0; // of the last rebuild
    std::optional<Shown> _shown;
};

} // namespace blorp
