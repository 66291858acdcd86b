#include "core/audio/audio_resampler.h"

#include "core/audio/mixer.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace blorp {

MixSound resampleForMix(DecodedAudio audio)
{
    MixSound sound;
    sound.channels = audio.channels;
    if (audio.sampleRate == Mixer::rate) {
        sound.samples = std::move(audio.samples);
        return sound;
    }
    const std::size_t inFrames = std::size_t(audio.frames());
    const double ratio = double(Mixer::rate) / audio.sampleRate;
    const auto outFrames = std::size_t(std::llround(double(inFrames) * ratio));
    sound.samples.resize(outFrames * std::size_t(audio.channels));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    const soxr_error_t error
        = soxr_oneshot(audio.sampleRate, Mixer::rate, unsigned(audio.channels), audio.samples.data(),
            inFrames, nullptr, sound.samples.data(), outFrames, &done, &io, &quality, nullptr);
    if (error)
        throw std::runtime_error(std::string("the sound could not be converted: ") + error);
    sound.samples.resize(done * std::size_t(audio.channels));
    if (sound.samples.empty())
        throw std::runtime_error("the sound holds no audio");
    return sound;
}

} // namespace blorp
