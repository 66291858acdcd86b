#pragma once

// What the board state's tests share: made-up clips, a flat waveform and the process's one
// playback service.

#include "core/audio/audio_service.h"
#include "core/catalogue/sound_button.h"
#include "core/waveform/waveform_data.h"

#include <chrono>

namespace BoardStateFixture {

inline blorp::SoundList makeSounds(int count)
{
    blorp::SoundList sounds;
    for (int i = 0; i < count; ++i)
        sounds.append(blorp::SoundButton{
            QStringLiteral("Clip %1").arg(i), QStringLiteral("assets/test_%1.wav").arg(i)});
    return sounds;
}

inline blorp::WaveformData makeWaveform(double level, std::chrono::milliseconds duration)
{
    return blorp::WaveformData{QList<double>(400, level), duration};
}

inline blorp::AudioService &audio()
{
    return blorp::AudioService::instance();
}

} // namespace BoardStateFixture
