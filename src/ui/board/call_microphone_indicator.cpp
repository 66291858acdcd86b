#include "ui/board/call_microphone_indicator.h"

#include "core/audio/call_microphone.h"
#include "ui/widgets/ui_resources.h"

#include <QPainter>

namespace blorp {

namespace {
constexpr QRgb onAir = 0xFF4CAF50; // the green of the running server switch
constexpr QRgb waiting = 0xFFBDBDBD;
} // namespace

CallMicrophoneIndicator::CallMicrophoneIndicator(CallMicrophone &call, QWidget *parent)
    : QWidget(parent)
    , _call(call)
{
    setObjectName(QStringLiteral("callMicrophoneIndicator"));
    setAccessibleName(QStringLiteral("Microphone for calls"));
    setFixedSize(iconSize, iconSize);
    connect(&_call, &CallMicrophone::changed, this, &CallMicrophoneIndicator::_refresh);
    _refresh();
}

void CallMicrophoneIndicator::_refresh()
{
    setVisible(_call.isOn());
    setToolTip(_call.isCreated()
            ? QStringLiteral(
                "Microphone for calls is on: pick \"Blorptastic Microphone\" in the chat program")
            : QStringLiteral("Microphone for calls is on: waiting for the sound server"));
    setAccessibleDescription(toolTip());
    update();
}

void CallMicrophoneIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Green once the microphone exists on the sound server; grey and faint while it waits
    // for one (no server, or a server that has not answered yet).
    const bool working = _call.isCreated();
    if (!working)
        painter.setOpacity(0.6);
    painter.drawPixmap(0, 0,
        UiResources::icon(QStringLiteral("microphone"), iconSize, devicePixelRatioF(),
            QColor::fromRgba(working ? onAir : waiting)));
}

} // namespace blorp
