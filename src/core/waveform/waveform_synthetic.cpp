// The synthetic waveform: a plausible clip shape seeded by the clip's path, identical on every
// run, compiler and platform. Only IEEE basic operations are used (the sine below included),
// each rounded on its own, so no libm or fused multiply-add can change a value.
#include "core/waveform/wav_parser.h"
#include "core/waveform/waveform_generator.h"
#include "core/waveform/waveform_random.h"

#include <algorithm>
#include <cmath>

namespace blorp {

#ifdef __clang__
#pragma STDC FP_CONTRACT OFF
#endif

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2 * pi;

// sin(x) for moderate |x| (here 0.5..7): reduced to [-pi/2, pi/2], then its Taylor series to
// x^19, which is accurate to about 1e-13 there.
double portableSin(double x)
{
    const double turns = std::round(x / twoPi);
    const double whole = turns * twoPi;
    double y = x - whole; // now in [-pi, pi]
    if (y > pi / 2)
        y = pi - y;
    else if (y < -pi / 2)
        y = -pi - y;
    const double y2 = y * y;
    double sum = 1.0;
    for (int n = 19; n >= 3; n -= 2) {
        const double term = y2 / double(n * (n - 1));
        const double scaled = sum * term;
        sum = 1.0 - scaled;
    }
    return y * sum;
}

} // namespace

WaveformData WaveformGenerator::_generateDeterministicWaveform(const QString &relativePath)
{
    WaveformRandom::SplitMix64 random(WaveformRandom::fnv1a64(relativePath.toUtf8()));
    QList<double> samples;
    samples.reserve(WavParser::peakCount);
    for (int i = 0; i < WavParser::peakCount; ++i) {
        const double t = double(i) / double(WavParser::peakCount);
        double envelope;
        if (t < 0.05) {
            envelope = t / 0.05;
        } else if (t < 0.7) {
            const double wave = 0.2 * portableSin(10 * t);
            envelope = 0.8 + wave;
        } else {
            const double fall = 0.6 * (t - 0.7);
            envelope = 1 - fall / 0.3;
        }
        const double r = random.uniform();
        const double spread = 0.7 * r;
        const double value = envelope * (0.3 + spread);
        samples.append(std::clamp(value, 0.15, 1.0));
    }
    return WaveformData{std::move(samples), std::chrono::seconds(3)};
}

} // namespace blorp
