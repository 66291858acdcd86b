#pragma once

#include "ui/widgets/face_button.h"

#include <QPointer>

class QMenu;

namespace blorp {

class AudioOutputs;
class CallMicrophone;

// The footer's speaker: shows whether sound can be heard (crossed out, with the reason in its
// tooltip, while playing silently) and, when clicked, opens the output menu: "System default",
// the outputs there are now with the chosen one checked, the master volume and "Even
// loudness"; with a call microphone, its "Voice chat" section below.
class SpeakerControl : public FaceButton
{
    Q_OBJECT

public:
    explicit SpeakerControl(AudioOutputs &outputs, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {iconSize, iconSize}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Adds the "Voice chat" section to the menu.
    void setCallMicrophone(CallMicrophone *call) { _call = call; }

    bool showsSilent() const { return _silent; }
    // The menu as it is now, built afresh; shown by a click.
    QMenu *menu();

    static constexpr int iconSize = 20;
    // How often the menu's first line (the output, its delay, its dropouts) is read again.
    static constexpr int readoutRefresh = 500;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _refresh();
    void _openMenu();

    AudioOutputs &_outputs;
    CallMicrophone *_call = nullptr;
    QPointer<QMenu> _menu;
    bool _silent = false;
};

} // namespace blorp
