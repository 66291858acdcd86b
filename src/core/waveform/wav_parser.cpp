#include "core/waveform/wav_parser.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace blorp {

namespace {

constexpr qint64 smallestWav = 44;
constexpr qint64 chunkHeaderSize = 8;
constexpr quint16 formatFloat = 3;
constexpr quint16 formatExtensible = 0xfffe;

// Little-endian reads that refuse to look outside the bytes.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes)
        : _bytes(bytes)
    { }

    qint64 size() const { return _bytes.size(); }
    const uchar *at(qint64 offset, qint64 count) const
    {
        if (offset < 0 || count > size() - offset)
            throw WavParser::Error("Read beyond the end of the data");
        return reinterpret_cast<const uchar *>(_bytes.data()) + offset;
    }
    quint16 u16(qint64 offset) const { return qFromLittleEndian<quint16>(at(offset, 2)); }
    quint32 u32(qint64 offset) const { return qFromLittleEndian<quint32>(at(offset, 4)); }
    bool idIs(qint64 offset, const char (&id)[5]) const { return std::memcmp(at(offset, 4), id, 4) == 0; }

    // Walks the chunks from `offset` until one has the id `id`. Returns that chunk's offset, or
    // where the walk stopped (8 bytes or fewer before the end) when none has it. A chunk of odd
    // size is followed by a pad byte, which the walk steps over.
    qint64 findChunk(qint64 offset, const char (&id)[5]) const
    {
        while (offset < size() - chunkHeaderSize) {
            if (idIs(offset, id))
                break;
            const quint32 chunkSize = u32(offset + 4);
            offset += chunkHeaderSize + chunkSize + (chunkSize & 1);
        }
        return offset;
    }

private:
    QByteArrayView _bytes;
};

enum class Encoding { Unsigned8, SignedInteger, Float };

// The sample's distance from silence, in the unit of its encoding.
double magnitude(const uchar *p, int bytesPerSample, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Unsigned8:
        return std::abs(int(p[0]) - 128);
    case Encoding::Float: {
        const double v = bytesPerSample == 4 ? double(std::bit_cast<float>(qFromLittleEndian<quint32>(p)))
                                             : std::bit_cast<double>(qFromLittleEndian<quint64>(p));
        return std::isfinite(v) ? std::abs(v) : 0.0;
    }
    case Encoding::SignedInteger:
        break;
    }
    // Little-endian two's complement of any width; wider than 64 bits only the top 64 count.
    const int width = std::min(bytesPerSample, 8);
    p += bytesPerSample - width;
    quint64 raw = 0;
    for (int i = width - 1; i >= 0; --i)
        raw = (raw << 8) | p[i];
    const int unused = 64 - 8 * width;
    const qint64 value = qint64(raw << unused) >> unused;
    return value < 0 ? -double(value) : double(value);
}

} // namespace

WaveformData WavParser::parse(QByteArrayView bytes)
{
    const Reader r(bytes);
    const qint64 length = r.size();
    if (length < smallestWav)
        throw Error("File too small to be a valid WAV");

    // The RIFF header (12 bytes) is not examined.
    const qint64 fmt = r.findChunk(12, "fmt ");
    if (fmt >= length - chunkHeaderSize)
        throw Error("No fmt chunk");
    const quint16 formatTag = r.u16(fmt + 8);
    const quint16 channels = r.u16(fmt + 10);
    const quint32 sampleRate = r.u32(fmt + 12);
    const quint16 bitsPerSample = r.u16(fmt + 22);
    const int bytesPerSample = bitsPerSample / 8;

    const quint32 fmtSize = r.u32(fmt + 4);
    // Without a "data" chunk the walk may stop exactly 8 bytes before the end; those bytes are
    // then read as the data chunk's header. Stopping anywhere else reads outside and fails.
    const qint64 data = r.findChunk(fmt + chunkHeaderSize + fmtSize + (fmtSize & 1), "data");
    const quint32 dataSize = r.u32(data + 4);
    const qint64 dataStart = data + chunkHeaderSize;

    const qint64 frameSize = qint64(channels) * bytesPerSample;
    if (frameSize == 0)
        throw Error("No channels or fewer than 8 bits per sample");
    // The declared size counts even when the bytes end sooner.
    const qint64 frames = dataSize / frameSize;
    if (sampleRate == 0)
        throw Error("Sample rate 0");
    const auto durationMs = std::llround(double(frames) * 1000.0 / double(sampleRate));

    Encoding encoding = Encoding::SignedInteger;
    if (bytesPerSample == 1) {
        encoding = Encoding::Unsigned8;
    } else if (bytesPerSample == 4 || bytesPerSample == 8) {
        quint16 tag = formatTag;
        // WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of its sub-format.
        if (tag == formatExtensible && fmtSize >= 40 && fmt + 34 <= length)
            tag = r.u16(fmt + 32);
        if (tag == formatFloat)
            encoding = Encoding::Float;
    }

    QList<double> peaks(peakCount, 0.0);
    const qint64 k = frames / peakCount;
    for (qint64 i = 0; i < peakCount; ++i) {
        const qint64 start = i * k;
        const qint64 end = std::min((i + 1) * k, frames);
        const qint64 step = std::max<qint64>(1, (end - start) / 100);
        double peak = 0;
        for (qint64 f = start; f < end; f += step) {
            const qint64 position = f * frameSize + dataStart;
            if (position + bytesPerSample > length)
                break;
            peak = std::max(peak, magnitude(r.at(position, bytesPerSample), bytesPerSample, encoding));
        }
        peaks[i] = peak;
    }

    double loudest = *std::max_element(peaks.cbegin(), peaks.cend());
    if (loudest == 0)
        loudest = 1;
    for (double &p : peaks)
        p = std::clamp(p / loudest, 0.0, 1.0);

    return WaveformData{std::move(peaks), std::chrono::milliseconds(durationMs)};
}

} // namespace blorp
