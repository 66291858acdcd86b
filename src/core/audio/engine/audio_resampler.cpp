#include "core/audio/engine/audio_resampler.h"

#include "core/audio/mix/mixer.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace blorp {

namespace {
// Input is fed in blocks of this many frames: soxr then keeps only small buffers of its own
// (given a whole long clip at once, it grows one buffer step by step, which costs a copy per
// step with some allocators).
constexpr std::size_t blockFrames = 8192;

struct SoxrDeleter
{
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};

void check(soxr_error_t error)
{
    if (error)
        throw std::runtime_error(std::string("the sound could not be converted: ") + error);
}
} // namespace

MixSound resampleForMix(DecodedAudio audio)
{
    MixSound sound;
    sound.channels = audio.channels;
    const auto channels = std::size_t(audio.channels);
    if (audio.sampleRate == Mixer::rate) {
        sound.samples.resize(audio.samples.size());
        std::transform(audio.samples.begin(), audio.samples.end(), sound.samples.begin(), MixSound::toSample);
        return sound;
    }
    const std::size_t inFrames = std::size_t(audio.frames());
    const double ratio = double(Mixer::rate) / audio.sampleRate;
    const auto outFrames = std::size_t(std::llround(double(inFrames) * ratio));
    sound.samples.resize(outFrames * channels);

    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    const std::unique_ptr<soxr, SoxrDeleter> resampler(
        soxr_create(audio.sampleRate, Mixer::rate, unsigned(channels), &error, &io, &quality, nullptr));
    check(error);

    // Converted in float, a block at a time, and stored in 16 bits as each block comes out.
    std::vector<float> block(blockFrames * channels);
    std::size_t read = 0;
    std::size_t written = 0;
    while (written < outFrames) {
        // Past the input's end, a null input asks soxr for what it still holds.
        const bool more = read < inFrames;
        const std::size_t in = more ? std::min(blockFrames, inFrames - read) : 0;
        std::size_t used = 0;
        std::size_t made = 0;
        check(soxr_process(resampler.get(), more ? audio.samples.data() + read * channels : nullptr, in,
            &used, block.data(), std::min(blockFrames, outFrames - written), &made));
        std::transform(block.begin(), block.begin() + std::ptrdiff_t(made * channels),
            sound.samples.begin() + std::ptrdiff_t(written * channels), MixSound::toSample);
        read += used;
        written += made;
        if (!more && made == 0)
            break;
    }
    sound.samples.resize(written * channels);
    sound.samples.shrink_to_fit();
    if (sound.samples.empty())
        throw std::runtime_error("the sound holds no audio");
    return sound;
}

} // namespace blorp
