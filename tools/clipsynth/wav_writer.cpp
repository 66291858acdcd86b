/*
 * Builds a whole RIFF WAVE file in memory from one vector of samples per channel. encodeWav scales
 * and interleaves the samples into little-endian 16- or 24-bit PCM, then wraps the format payload,
 * an optional LIST/INFO title and the PCM as chunks through appendChunk, and puts the RIFF header
 * in front last. The put helpers write each field least-significant byte first.
 */
#include "wav_writer.h"

#include <algorithm>
#include <cmath>

namespace {

void put16(QByteArray &b, quint32 v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

void put24(QByteArray &b, quint32 v)
{
    put16(b, v);
    b.append(char((v >> 16) & 0xff));
}

void put32(QByteArray &b, quint32 v)
{
    put16(b, v);
    put16(b, v >> 16);
}

// A chunk with its header and, after an odd-sized payload, the pad byte RIFF requires.
void appendChunk(QByteArray &out, const char *id, const QByteArray &payload)
{
    out.append(id, 4);
    put32(out, quint32(payload.size()));
    out.append(payload);
    if (payload.size() % 2)
        out.append('\0');
}

QByteArray formatChunk(const WavSpec &spec, int channels)
{
    // For example, stereo 24-bit gives 2*24/8 = 6 bytes per frame, so at 44100 Hz the byte rate is
    // 264600.
    const quint32 blockAlign = quint32(channels * spec.bitsPerSample / 8);
    QByteArray fmt;
    put16(fmt, spec.extensible ? 0xfffe : 1);
    put16(fmt, quint32(channels));
    put32(fmt, quint32(spec.sampleRate));
    put32(fmt, quint32(spec.sampleRate) * blockAlign);
    put16(fmt, blockAlign);
    put16(fmt, quint32(spec.bitsPerSample));
    if (spec.extensible) {
        // 22 is the size of the extension that follows: 2 + 2 + 4 + 16 bytes.
        put16(fmt, 22);
        put16(fmt, quint32(spec.bitsPerSample));
        put32(fmt, channels == 1 ? 0x4 : 0x3); // front centre / front left + right
        // KSDATAFORMAT_SUBTYPE_PCM
        static const unsigned char pcmGuid[16] = {
            0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        fmt.append(reinterpret_cast<const char *>(pcmGuid), 16);
    }
    return fmt;
}

QByteArray infoChunk(const QByteArray &title)
{
    QByteArray info("INFO");
    info.append("INAM", 4);
    // The terminating zero is counted in the entry size.
    const QByteArray text = title + '\0';
    put32(info, quint32(text.size()));
    info.append(text);
    return info;
}

} // namespace

QByteArray encodeWav(const WavSpec &spec, const std::vector<std::vector<double>> &channels)
{
    const int channelCount = int(channels.size());
    // front() needs at least one channel, and channel[i] is not bounds-checked, so every channel
    // must hold at least this many frames.
    const size_t frames = channels.front().size();
    const int bytesPerSample = spec.bitsPerSample / 8;
    const double fullScale = spec.bitsPerSample == 24 ? 8388607.0 : 32767.0;

    QByteArray pcm;
    pcm.reserve(qsizetype(frames * channelCount * bytesPerSample));
    for (size_t i = 0; i < frames; ++i) {
        for (const std::vector<double> &channel : channels) {
            // -1.0 at 16 bits becomes -32767, and its two's-complement low bytes are stored as
            // 0x8001.
            const auto v = qint32(std::lround(std::clamp(channel[i], -1.0, 1.0) * fullScale));
            // Any width other than 3 bytes is written as 16-bit.
            if (bytesPerSample == 3)
                put24(pcm, quint32(v));
            else
                put16(pcm, quint32(v));
        }
    }

    QByteArray body("WAVE");
    appendChunk(body, "fmt ", formatChunk(spec, channelCount));
    if (!spec.infoTitle.isEmpty())
        appendChunk(body, "LIST", infoChunk(spec.infoTitle));
    appendChunk(body, "data", pcm);

    QByteArray wav("RIFF");
    // The size covers the "WAVE" tag and all chunks, which is the file length minus 8.
    put32(wav, quint32(body.size()));
    return wav + body;
}
