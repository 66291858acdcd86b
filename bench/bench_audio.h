#pragma once

// What the audio benchmarks share: waiting with the event loop running, and clips written as
// 16-bit mono WAV files at the mix's rate for the engine to load.

#include <QByteArray>
#include <QEventLoop>
#include <QTimer>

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

inline QByteArray wavFile(const std::vector<std::int16_t> &samples)
{
    const auto le = [](QByteArray &out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
    };
    QByteArray out("RIFF");
    const auto dataBytes = std::uint32_t(samples.size() * 2);
    le(out, 36 + dataBytes, 4);
    out.append("WAVEfmt ");
    le(out, 16, 4);
    le(out, 1, 2); // PCM
    le(out, 1, 2); // mono
    le(out, rate, 4);
    le(out, rate * 2, 4);
    le(out, 2, 2);
    le(out, 16, 2);
    out.append("data");
    le(out, dataBytes, 4);
    for (std::int16_t x : samples)
        le(out, std::uint16_t(x), 2);
    return out;
}

// Samples in [-1, 1], rounded to 16 bits.
inline QByteArray wavFile(const std::vector<float> &samples)
{
    std::vector<std::int16_t> rounded;
    rounded.reserve(samples.size());
    for (float x : samples)
        rounded.push_back(std::int16_t(std::lround(x * 32767.0f)));
    return wavFile(rounded);
}

} // namespace BenchAudio
