#pragma once

// Builds small WAV files for the waveform tests, byte by byte, from the pieces of the
// project's WAV writer: chunks whose sizes can lie, formats no encoder writes.

#include <QByteArray>
#include <QList>

#include "wav/wav_file.h"

#include <optional>

namespace TestWav {

using namespace blorp::WavFile;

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
    return riff(chunk("fmt ", formatPayload(channels, int(rate), bits)) + extraChunks + chunk("data", data));
}

// 16-bit mono of `frames` frames, all at `value`.
inline QByteArray constant16(int frames, qint16 value, quint32 rate = 1000)
{
    return wav(1, rate, 16, samples16(QList<qint16>(frames, value)));
}

} // namespace TestWav
