#pragma once

// Helpers for the soundboard views' widget tests: a small catalogue with waveforms, the
// real board state over it, and pixel comparisons with a tolerance.

#include "board_state_access.h"
#include "core/audio/audio_service.h"
#include "core/catalogue/sound_button.h"
#include "core/waveform/waveform_data.h"
#include "test_audio_controls.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/desktop_soundboard_state.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace blorp;

namespace BoardViewsFixture {

inline SoundList makeSounds(int count)
{
    SoundList sounds;
    for (int i = 0; i < count; ++i)
        sounds.append(
            {QStringLiteral("Clip %1").arg(i + 1), QStringLiteral("assets/%1 Clip.wav").arg(i + 1)});
    return sounds;
}

inline WaveformMap makeWaveforms(const SoundList &sounds)
{
    WaveformMap waveforms;
    for (const SoundButton &sound : sounds) {
        WaveformData data;
        data.samples = QList<double>(400, 0.5);
        data.duration = std::chrono::seconds(2);
        waveforms.insert(sound.path, data);
    }
    return waveforms;
}

// A state over its own catalogue, and the board's remote control over the state; the
// catalogue outlives the state.
struct Board
{
    explicit Board(int clipCount)
        : sounds(makeSounds(clipCount))
        , waveforms(makeWaveforms(sounds))
        , state(std::make_unique<DesktopSoundboardState>(AudioService::instance(), sounds, waveforms))
        , remote(std::make_unique<BoardRemoteControl>(*state, testAudioControls().outputs))
    { }

    BoardStateAccess fields() { return {*state}; }

    // Marks `clip` as the one playing, as the state's listeners would after a start.
    void play(const SoundButton &clip, int page)
    {
        fields().currentLabel() = clip.label;
        fields().currentPath() = clip.path;
        fields().playingPage() = page;
        fields().currentWaveform() = waveforms.value(clip.path);
        fields().isPlaying() = true;
        fields().changed();
    }

    SoundList sounds;
    WaveformMap waveforms;
    std::unique_ptr<DesktopSoundboardState> state;
    std::unique_ptr<BoardRemoteControl> remote;
};

inline QImage render(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline QString hex(QRgb color)
{
    return QStringLiteral("#%1").arg(color, 8, 16, QLatin1Char('0'));
}

// A rectangle as a failure message names it: "x,y wxh".
inline QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

inline bool near(QRgb actual, QRgb expected, int tolerance)
{
    return qAbs(qRed(actual) - qRed(expected)) <= tolerance
        && qAbs(qGreen(actual) - qGreen(expected)) <= tolerance
        && qAbs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// Shows a top-level widget at a fixed size and waits until it is laid out.
inline bool showAt(QWidget &widget, QSize size)
{
    widget.resize(size);
    widget.show();
    return QTest::qWaitForWindowExposed(&widget);
}

} // namespace BoardViewsFixture

#define COMPARE_COLOR(actual, expected, tolerance)                                                           \
    QVERIFY2(BoardViewsFixture::near((actual), (expected), (tolerance)),                                     \
        qPrintable(QStringLiteral("colour %1, expected %2")                                                  \
                       .arg(BoardViewsFixture::hex(actual), BoardViewsFixture::hex(expected))))
