#pragma once

#include <QByteArray>

#include <vector>

// PCM WAV layout of one clip.
struct WavSpec
{
    int sampleRate = 44100;
    int bitsPerSample = 16; // 16 or 24
    bool extensible = false; // WAVE_FORMAT_EXTENSIBLE format chunk instead of plain PCM
    // Text of a LIST/INFO "INAM" entry written between the format and the data chunk; none
    // when empty. Its terminating zero is kept inside the chunk, so an even-length title gives
    // a chunk of odd size followed by the RIFF pad byte.
    QByteArray infoTitle;
};

// Encodes one (mono) or two (stereo) channels of samples in -1..1; both channels equally long.
QByteArray encodeWav(const WavSpec &spec, const std::vector<std::vector<double>> &channels);
