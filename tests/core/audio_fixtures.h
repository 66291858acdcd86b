#pragma once

// Small sounds made in memory for the audio tests. WAV files are written by hand here, so that
// the decoder is checked against an independent writer; other formats go through libsndfile.

#include <QByteArray>
#include <QEventLoop>
#include <QTimer>
#include <QtEndian>

#include <QCoro/QCoroTask>

#include <sndfile.h>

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

enum class Encoding { U8, S16, S24, S32, Float };

inline int bytesPerSample(Encoding e)
{
    switch (e) {
    case Encoding::U8:
        return 1;
    case Encoding::S16:
        return 2;
    case Encoding::S24:
        return 3;
    case Encoding::S32:
    case Encoding::Float:
        return 4;
    }
    return 0;
}

inline void appendLe(QByteArray &out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Interleaved samples in [-1, 1] as a RIFF WAVE file.
inline QByteArray wav(
    const std::vector<float> &samples, int channels, int rate, Encoding encoding = Encoding::S16)
{
    const int width = bytesPerSample(encoding);
    QByteArray data;
    data.reserve(int(samples.size()) * width);
    for (float x : samples) {
        x = std::clamp(x, -1.0f, 1.0f);
        switch (encoding) {
        case Encoding::U8:
            appendLe(data, std::uint32_t(std::clamp(std::lround(x * 128.0f) + 128, 0L, 255L)), 1);
            break;
        case Encoding::S16:
            appendLe(data, std::uint32_t(std::int32_t(std::lround(x * 32767.0))), 2);
            break;
        case Encoding::S24:
            appendLe(data, std::uint32_t(std::int32_t(std::lround(x * 8388607.0))), 3);
            break;
        case Encoding::S32:
            appendLe(data, std::uint32_t(std::int32_t(std::llround(double(x) * 2147483647.0))), 4);
            break;
        case Encoding::Float: {
            std::uint32_t bits;
            std::memcpy(&bits, &x, 4);
            appendLe(data, bits, 4);
            break;
        }
        }
    }
    QByteArray out("RIFF");
    appendLe(out, std::uint32_t(4 + 8 + 16 + 8 + data.size()), 4);
    out.append("WAVEfmt ");
    appendLe(out, 16, 4);
    appendLe(out, encoding == Encoding::Float ? 3 : 1, 2);
    appendLe(out, std::uint32_t(channels), 2);
    appendLe(out, std::uint32_t(rate), 4);
    appendLe(out, std::uint32_t(rate * channels * width), 4);
    appendLe(out, std::uint32_t(channels * width), 2);
    appendLe(out, std::uint32_t(width * 8), 2);
    out.append("data");
    appendLe(out, std::uint32_t(data.size()), 4);
    out.append(data);
    return out;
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
