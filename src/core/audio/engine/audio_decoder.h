#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <vector>

namespace blorp {

// A whole sound decoded to interleaved float samples in [-1, 1], mono or stereo.
struct DecodedAudio
{
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;

    std::int64_t frames() const { return channels > 0 ? std::int64_t(samples.size()) / channels : 0; }
    std::chrono::microseconds duration() const;
};

// Decodes a complete audio file held in memory (any format libsndfile reads: WAV, AIFF, FLAC,
// Ogg, MP3, ...). More than two channels are mixed down to stereo. Throws std::runtime_error
// when the bytes are not a readable sound or hold no audio.
DecodedAudio decodeAudio(const QByteArray &bytes);

// Reads only the header: throws std::runtime_error, as decodeAudio would, when the bytes are
// not a readable sound, have no channels or sample rate, or declare no audio frames. Cheap
// enough for any thread.
void checkAudio(const QByteArray &bytes);

} // namespace blorp
