#pragma once

// Builds small WAV files for the waveform tests, byte by byte.

#include <QByteArray>
#include <QList>

#include <optional>

namespace TestWav {

inline void put16(QByteArray &b, quint32 v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

inline void put24(QByteArray &b, quint32 v)
{
    put16(b, v);
    b.append(char((v >> 16) & 0xff));
}

inline void put32(QByteArray &b, quint32 v)
{
    put16(b, v);
    put16(b, v >> 16);
}

// A chunk with its header and the pad byte after an odd-sized payload.
inline QByteArray chunk(const char *id, const QByteArray &payload, std::optional<quint32> declaredSize = {})
{
    QByteArray c(id, 4);
    put32(c, declaredSize.value_or(quint32(payload.size())));
    c.append(payload);
    if (payload.size() % 2)
        c.append('\0');
    return c;
}

inline QByteArray fmtPayload(quint16 channels, quint32 rate, quint16 bits, quint16 tag = 1)
{
    QByteArray f;
    put16(f, tag);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * channels * (bits / 8));
    put16(f, quint16(channels * (bits / 8)));
    put16(f, bits);
    return f;
}

// WAVE_FORMAT_EXTENSIBLE format chunk whose sub-format has the given tag.
inline QByteArray extensibleFmtPayload(quint16 channels, quint32 rate, quint16 bits, quint16 subTag)
{
    QByteArray f = fmtPayload(channels, rate, bits, 0xfffe);
    put16(f, 22);
    put16(f, bits);
    put32(f, channels == 1 ? 0x4 : 0x3);
    put16(f, subTag);
    f.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    return f;
}

inline QByteArray riff(const QByteArray &chunks)
{
    QByteArray w("RIFF");
    put32(w, quint32(4 + chunks.size()));
    return w + "WAVE" + chunks;
}

inline QByteArray samples16(const QList<qint16> &values)
{
    QByteArray b;
    for (qint16 v : values)
        put16(b, quint16(v));
    return b;
}

// A complete PCM file: the format chunk, any extra chunks, then the data chunk.
inline QByteArray wav(
    quint16 channels, quint32 rate, quint16 bits, const QByteArray &data, const QByteArray &extraChunks = {})
{
    return riff(chunk("fmt ", fmtPayload(channels, rate, bits)) + extraChunks + chunk("data", data));
}

// 16-bit mono of `frames` frames, all at `value`.
inline QByteArray constant16(int frames, qint16 value, quint32 rate = 1000)
{
    return wav(1, rate, 16, samples16(QList<qint16>(frames, value)));
}

} // namespace TestWav
