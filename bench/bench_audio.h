#pragma once

// What the audio benchmarks share: waiting with the event loop running, and clips written as
// 16-bit mono WAV files at the mix's rate for the engine to load.

#include <QByteArray>
#include <QEventLoop>
#include <QTimer>

#include "wav/wav_file.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace BenchAudio {

constexpr int rate = 48000;

// Waits `ms` while the event loop delivers what arrives meanwhile.
inline void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Samples in [-1, 1], rounded to 16 bits.
inline QByteArray wavFile(const std::vector<float> &samples)
{
    return blorp::WavFile::encode(blorp::WavFile::format(1, rate), samples);
}

// Whole 16-bit values, written as they are.
inline QByteArray wavFile(const std::vector<std::int16_t> &samples)
{
    std::vector<double> scaled(samples.begin(), samples.end());
    for (double &x : scaled)
        x /= 32767.0;
    return blorp::WavFile::encode(blorp::WavFile::format(1, rate), scaled);
}

} // namespace BenchAudio
