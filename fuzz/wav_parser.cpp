// The WAV parser on any bytes: it either refuses them with WavParser::Error or gives 400 peaks
// in 0..1 and a duration that is not negative. Anything else (a crash, another exception, a
// read outside the bytes) is a finding.
#include "core/waveform/wav_parser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace blorp;
    // A copy of exactly `size` bytes, so that AddressSanitizer sees any read past them.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const WaveformData w = WavParser::parse(bytes);
        if (w.samples.size() != WavParser::peakCount || w.duration.count() < 0)
            std::abort();
        for (double v : w.samples)
            if (!(v >= 0.0 && v <= 1.0))
                std::abort();
    } catch (const WavParser::Error &) { }
    return 0;
}
