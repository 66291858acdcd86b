#pragma once

// The one RIFF WAVE writer of the project's tools, tests and benchmarks: whole files from
// samples, and the byte-level pieces (chunks, format payloads) that tests use to build files
// no encoder would write. The product only reads WAV; this never ships in it.

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace blorp::WavFile {

enum class Encoding { U8, S16, S24, S32, Float };

struct Format
{
    int channels = 1;
    int sampleRate = 44100;
    Encoding encoding = Encoding::S16;
    bool extensible = false; // WAVE_FORMAT_EXTENSIBLE format chunk instead of the plain one
    // Text of a LIST/INFO "INAM" entry between the format and the data chunk; none when
    // empty. Its terminating zero is kept inside the chunk, so an even-length title gives a
    // chunk of odd size followed by the pad byte.
    QByteArray infoTitle;
};

// The plain format that most callers want.
inline Format format(int channels, int sampleRate, Encoding encoding = Encoding::S16)
{
    Format result;
    result.channels = channels;
    result.sampleRate = sampleRate;
    result.encoding = encoding;
    return result;
}

inline int bytesPerSample(Encoding encoding)
{
    switch (encoding) {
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

inline void putLe(QByteArray &out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

inline void put16(QByteArray &out, std::uint32_t value)
{
    putLe(out, value, 2);
}

inline void put32(QByteArray &out, std::uint32_t value)
{
    putLe(out, value, 4);
}

// A chunk with its header and, after an odd-sized payload, the pad byte RIFF requires; the
// declared size can be made to lie.
inline QByteArray chunk(
    const char *id, const QByteArray &payload, std::optional<std::uint32_t> declaredSize = {})
{
    QByteArray out(id, 4);
    put32(out, declaredSize.value_or(std::uint32_t(payload.size())));
    out.append(payload);
    if (payload.size() % 2)
        out.append('\0');
    return out;
}

// A "fmt " payload; tag 1 is integer PCM, 3 float.
inline QByteArray formatPayload(int channels, int sampleRate, int bits, std::uint16_t tag = 1)
{
    const auto blockAlign = std::uint32_t(channels * (bits / 8));
    QByteArray out;
    put16(out, tag);
    put16(out, std::uint32_t(channels));
    put32(out, std::uint32_t(sampleRate));
    put32(out, std::uint32_t(sampleRate) * blockAlign);
    put16(out, blockAlign);
    put16(out, std::uint32_t(bits));
    return out;
}

// A WAVE_FORMAT_EXTENSIBLE payload whose sub-format GUID carries `subTag`.
inline QByteArray extensibleFormatPayload(int channels, int sampleRate, int bits, std::uint16_t subTag)
{
    QByteArray out = formatPayload(channels, sampleRate, bits, 0xFFFE);
    put16(out, 22);
    put16(out, std::uint32_t(bits));
    put32(out, channels == 1 ? 0x4 : 0x3); // front centre / front left + right
    put16(out, subTag);
    out.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    return out;
}

inline QByteArray riff(const QByteArray &chunks)
{
    QByteArray out("RIFF");
    put32(out, std::uint32_t(4 + chunks.size()));
    return out + "WAVE" + chunks;
}

// Interleaved samples in -1..1 (clamped), as `format` says.
template <typename Sample> QByteArray encode(const Format &format, const std::vector<Sample> &samples)
{
    const int width = bytesPerSample(format.encoding);
    QByteArray data;
    data.reserve(qsizetype(samples.size()) * width);
    for (const Sample sample : samples) {
        const double x = std::clamp(double(sample), -1.0, 1.0);
        switch (format.encoding) {
        case Encoding::U8:
            putLe(data, std::uint32_t(std::clamp(std::lround(x * 128.0) + 128, 0L, 255L)), 1);
            break;
        case Encoding::S16:
            putLe(data, std::uint32_t(std::int32_t(std::lround(x * 32767.0))), 2);
            break;
        case Encoding::S24:
            putLe(data, std::uint32_t(std::int32_t(std::lround(x * 8388607.0))), 3);
            break;
        case Encoding::S32:
            putLe(data, std::uint32_t(std::int32_t(std::llround(x * 2147483647.0))), 4);
            break;
        case Encoding::Float: {
            const auto value = float(x);
            std::uint32_t bits;
            std::memcpy(&bits, &value, 4);
            putLe(data, bits, 4);
            break;
        }
        }
    }
    const std::uint16_t tag = format.encoding == Encoding::Float ? 3 : 1;
    const int bits = width * 8;
    QByteArray chunks = chunk("fmt ",
        format.extensible ? extensibleFormatPayload(format.channels, format.sampleRate, bits, tag)
                          : formatPayload(format.channels, format.sampleRate, bits, tag));
    if (!format.infoTitle.isEmpty()) {
        // The entry itself is not padded: the LIST chunk around it is.
        const QByteArray title = format.infoTitle + '\0';
        QByteArray info("INFOINAM");
        put32(info, std::uint32_t(title.size()));
        chunks += chunk("LIST", info + title);
    }
    return riff(chunks + chunk("data", data));
}

// One vector per channel, all equally long.
template <typename Sample>
QByteArray encodeChannels(Format format, const std::vector<std::vector<Sample>> &channels)
{
    format.channels = int(channels.size());
    std::vector<Sample> interleaved;
    interleaved.reserve(channels.size() * channels.front().size());
    for (std::size_t frame = 0; frame < channels.front().size(); ++frame)
        for (const auto &channel : channels)
            interleaved.push_back(channel[frame]);
    return encode(format, interleaved);
}

} // namespace blorp::WavFile
