#pragma once

#include <QWidget>

namespace blorp {

class CallMicrophone;

// A small microphone in the footer, there while the microphone for calls is on.
class CallMicrophoneIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit CallMicrophoneIndicator(CallMicrophone &call, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {iconSize, iconSize}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int iconSize = 20;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _refresh();

    CallMicrophone &_call;
};

} // namespace blorp
