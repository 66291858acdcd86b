#pragma once

// Small sounds made in memory for the audio tests. WAV files come from the project's own
// writer, so the decoder (libsndfile) is checked against an independent one; other formats
// go through libsndfile.

#include <QByteArray>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <sndfile.h>

#include "wav/wav_file.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

namespace AudioFixtures {

using blorp::WavFile::Encoding;

// Interleaved samples in [-1, 1] as a RIFF WAVE file.
inline QByteArray wav(
    const std::vector<float> &samples, int channels, int rate, Encoding encoding = Encoding::S16)
{
    return blorp::WavFile::encode(blorp::WavFile::format(channels, rate, encoding), samples);
}

// A sine tone, the same on every channel.
inline std::vector<float> tone(std::chrono::milliseconds length, int rate, int channels = 1,
    double frequency = 440.0, double amplitude = 0.5)
{
    const auto frames = std::size_t(length.count() * rate / 1000);
    std::vector<float> samples(frames * std::size_t(channels));
    for (std::size_t f = 0; f < frames; ++f) {
        const auto value = float(amplitude * std::sin(2.0 * M_PI * frequency * double(f) / rate));
        for (int c = 0; c < channels; ++c)
            samples[f * std::size_t(channels) + std::size_t(c)] = value;
    }
    return samples;
}

inline QByteArray toneWav(std::chrono::milliseconds length, int rate = 22050, int channels = 1)
{
    return wav(tone(length, rate, channels), channels, rate);
}

// Encodes with libsndfile into memory; empty when this libsndfile cannot write the format.
inline QByteArray encoded(const std::vector<float> &samples, int channels, int rate, int format)
{
    struct Sink
    {
        QByteArray bytes;
        sf_count_t offset = 0;
    } sink;
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void *user) -> sf_count_t { return static_cast<Sink *>(user)->bytes.size(); };
    io.seek = [](sf_count_t offset, int whence, void *user) -> sf_count_t {
        auto *s = static_cast<Sink *>(user);
        const sf_count_t base = whence == SEEK_CUR ? s->offset : whence == SEEK_END ? s->bytes.size() : 0;
        s->offset = base + offset;
        return s->offset;
    };
    io.read = [](void *out, sf_count_t count, void *user) -> sf_count_t {
        auto *s = static_cast<Sink *>(user);
        const sf_count_t n = std::clamp<sf_count_t>(s->bytes.size() - s->offset, 0, count);
        std::memcpy(out, s->bytes.constData() + s->offset, size_t(n));
        s->offset += n;
        return n;
    };
    io.write = [](const void *in, sf_count_t count, void *user) -> sf_count_t {
        auto *s = static_cast<Sink *>(user);
        if (s->offset + count > s->bytes.size())
            s->bytes.resize(s->offset + count);
        std::memcpy(s->bytes.data() + s->offset, in, size_t(count));
        s->offset += count;
        return count;
    };
    io.tell = [](void *user) -> sf_count_t { return static_cast<Sink *>(user)->offset; };
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    if (!sf_format_check(&info))
        return {};
    SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (!file)
        return {};
    const auto frames = sf_count_t(samples.size()) / channels;
    const bool complete = sf_writef_float(file, samples.data(), frames) == frames;
    sf_close(file);
    return complete ? sink.bytes : QByteArray();
}

// Runs the event loop until the task is done and hands on its result or its exception
// (QCoro::waitFor never returns when the task throws).
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result = true;
            } else {
                result = co_await task;
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (error)
        std::rethrow_exception(error);
    if (!done)
        throw std::runtime_error("the task did not finish in time");
    if constexpr (!std::is_void_v<T>)
        return *result;
}

} // namespace AudioFixtures
