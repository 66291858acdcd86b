#pragma once

// Building blocks of the clip recipes: oscillators, filters and envelopes. Plain double
// arithmetic, no state shared between clips, so every clip is reproducible on its own.

#include "core/waveform/waveform_random.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace blorp;

namespace Dsp {

constexpr double pi = 3.14159265358979323846;
constexpr double tau = 2 * pi;

using Buffer = std::vector<double>;

// The project's fixed generator with a few conveniences for sound design.
class Random : public WaveformRandom::SplitMix64
{
public:
    using SplitMix64::SplitMix64;
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double bipolar() { return 2 * uniform() - 1; }
    int below(int n) { return int(uniform() * n); }
    bool chance(double p) { return uniform() < p; }
};

// Phase accumulator with band-limited (polyBLEP) saw and square, so that high or swept
// pitches do not alias into hiss.
class Oscillator
{
public:
    // Advances by one sample at frequency f and returns the phase increment used.
    double advance(double f, double rate)
    {
        _dt = std::min(f / rate, 0.5);
        _phase += _dt;
        _phase -= std::floor(_phase);
        return _dt;
    }
    double phase() const { return _phase; }
    double sine() const { return std::sin(tau * _phase); }
    double triangle() const { return 1 - 4 * std::abs(_phase - 0.5); }
    double saw() const { return 2 * _phase - 1 - blep(_phase); }
    double square() const
    {
        double p2 = _phase + 0.5;
        p2 -= std::floor(p2);
        return (_phase < 0.5 ? 1.0 : -1.0) + blep(_phase) - blep(p2);
    }

private:
    double blep(double t) const
    {
        if (_dt <= 0)
            return 0;
        if (t < _dt) {
            t /= _dt;
            return t + t - t * t - 1;
        }
        if (t > 1 - _dt) {
            t = (t - 1) / _dt;
            return t * t + t + t + 1;
        }
        return 0;
    }

    double _phase = 0;
    double _dt = 0;
};

// Topology-preserving state-variable filter; one instance gives low, band and high pass.
class Svf
{
public:
    struct Out
    {
        double low, band, high;
    };
    Out process(double x, double cutoff, double q, double rate)
    {
        if (cutoff != _cutoff || rate != _rate) { // most filters sit still: skip the tan
            _cutoff = cutoff;
            _rate = rate;
            _g = std::tan(pi * std::clamp(cutoff, 10.0, rate * 0.45) / rate);
        }
        const double g = _g;
        const double k = 1 / q;
        const double a1 = 1 / (1 + g * (g + k));
        const double v3 = x - _ic2;
        const double v1 = a1 * _ic1 + g * a1 * v3;
        const double v2 = _ic2 + g * v1;
        _ic1 = 2 * v1 - _ic1;
        _ic2 = 2 * v2 - _ic2;
        return {v2, v1, x - k * v1 - v2};
    }

private:
    double _ic1 = 0;
    double _ic2 = 0;
    double _cutoff = -1;
    double _rate = 0;
    double _g = 0;
};

// Attack then exponential decay; t in seconds.
inline double strike(double t, double attack, double decay)
{
    if (t < 0)
        return 0;
    return std::min(1.0, t / attack) * std::exp(-t / decay);
}

// Linear attack, flat, linear release over a clip of the given length.
inline double gate(double t, double length, double attack, double release)
{
    if (t < 0 || t > length)
        return 0;
    return std::min({1.0, t / attack, (length - t) / release});
}

inline double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

// Exponential glide from a to b as t goes 0..1.
inline double glide(double a, double b, double t)
{
    return a * std::pow(b / a, std::clamp(t, 0.0, 1.0));
}

inline double midiToHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12);
}

} // namespace Dsp
