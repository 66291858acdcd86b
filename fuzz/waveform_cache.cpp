// The waveform cache reader on any text. The quick reader of the written form must give
// exactly what the full JSON reading gives, or nothing; what the cache accepts is plausible;
// and a plausible waveform written and read back is the same waveform, bit for bit.
#include "core/waveform/waveform_cache_entry.h"

#include <bit>
#include <cstdint>
#include <cstdlib>

namespace {

using blorp::WaveformData;

bool identical(const WaveformData &a, const WaveformData &b)
{
    if (a.duration != b.duration || a.samples.size() != b.samples.size())
        return false;
    for (qsizetype i = 0; i < a.samples.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a.samples[i]) != std::bit_cast<std::uint64_t>(b.samples[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace blorp;
    const QByteArrayView text(data, qsizetype(size));

    const std::optional<WaveformData> quick = WaveformCacheEntry::readWrittenForm(text);
    const std::optional<WaveformData> full = WaveformCacheEntry::readJson(text);
    if (quick && (!full || !identical(*quick, *full)))
        std::abort();

    const std::optional<WaveformData> accepted
        = WaveformCacheEntry::read(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (accepted && !WaveformCacheEntry::isPlausible(*accepted))
        std::abort();

    if (full && WaveformCacheEntry::isPlausible(*full)) {
        const std::optional<WaveformData> back = WaveformCacheEntry::read(WaveformCacheEntry::write(*full));
        if (!back || !identical(*back, *full))
            std::abort();
    }
    return 0;
}
