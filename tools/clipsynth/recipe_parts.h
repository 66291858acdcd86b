#pragma once

// The recipes behind renderFamily() and the small pieces they share. Internal to clipsynth.

#include "dsp.h"

#include <QString>

#include <array>

namespace Recipes {

using namespace Dsp;

inline size_t frameCount(double rate, double seconds)
{
    return size_t(std::lround(rate * seconds));
}

// Mixes `sample(t)` into out from `at` seconds on for `length` seconds; t is local time.
template <typename F> void addEvent(Buffer &out, double rate, double at, double length, F &&sample)
{
    const size_t first = size_t(std::max(0.0, std::ceil(at * rate)));
    const size_t last = std::min(out.size(), size_t(std::max(0.0, (at + length) * rate)));
    for (size_t i = first; i < last; ++i)
        out[i] += sample(double(i) / rate - at);
}

// A buzzy source through two vowel formants.
class Vowel
{
public:
    double process(double source, double f1, double f2, double rate)
    {
        return _f1.process(source, f1, 5, rate).band + 0.6 * _f2.process(source, f2, 7, rate).band;
    }

private:
    Svf _f1, _f2;
};

struct VowelShape
{
    double f1, f2;
};
inline constexpr std::array<VowelShape, 5> vowels{
    {{730, 1090}, {530, 1840}, {270, 2290}, {570, 840}, {300, 870}}};

// Pitched sounds: springs, sweeps, wobbles, tunes, lasers, drones and horns.
Buffer boing(Dsp::Random &rng, const QString &title, double rate, double seconds);
Buffer sweep(Dsp::Random &rng, const QString &title, double rate, double seconds);
Buffer wobble(Dsp::Random &rng, const QString &title, double rate, double seconds);
Buffer melody(Dsp::Random &rng, const QString &title, double rate, double seconds);
Buffer laser(Dsp::Random &rng, const QString &title, double rate, double seconds);
Buffer drone(Dsp::Random &rng, const QString &title, double rate, double seconds);
Buffer horn(Dsp::Random &rng, const QString &title, double rate, double seconds);

// Noisy and rhythmic sounds: bursts, drums, bubbles and crowds.
Buffer noise(Dsp::Random &rng, const QString &title, double rate, double seconds);
Buffer percussion(Dsp::Random &rng, const QString &title, double rate, double seconds);
Buffer bubbles(Dsp::Random &rng, const QString &title, double rate, double seconds);
Buffer crowd(Dsp::Random &rng, const QString &title, double rate, double seconds);

} // namespace Recipes
