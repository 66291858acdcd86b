#include "recipes.h"

#include <array>

using namespace Dsp;

namespace {

size_t frameCount(double rate, double seconds)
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
constexpr std::array<VowelShape, 5> vowels{{{730, 1090}, {530, 1840}, {270, 2290}, {570, 840}, {300, 870}}};

Buffer boing(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    const bool twangy = title.contains(u"twang") || title.contains(u"jaw");
    int bounces = 1;
    if (title.contains(u"boing_boing") || title.contains(u"boiing"))
        bounces = 2 + rng.below(2);
    else if (title.contains(u"reprise"))
        bounces = 4;
    const double f0 = twangy ? rng.range(85, 130) : rng.range(70, 150);
    const double bend = rng.range(1.2, 3.0), bendRate = rng.range(5, 11);
    const double vibDepth = rng.range(0.12, 0.28), vibRate = rng.range(8, 15);
    const double formantRate = rng.range(3, 7);
    const double segment = seconds / bounces;
    for (int b = 0; b < bounces; ++b) {
        Oscillator osc;
        Svf formant;
        const double amp = std::pow(0.78, b);
        const double pitch = f0 * std::pow(1.15, b);
        addEvent(out, rate, b * segment, segment, [&](double t) {
            const double wobble = 1 + vibDepth * std::exp(-t * 2.5) * std::sin(tau * vibRate * t);
            osc.advance(pitch * (1 + bend * std::exp(-t * bendRate)) * wobble, rate);
            double x = osc.sine() + 0.2 * osc.triangle();
            if (twangy) {
                const double centre = 700 + 550 * std::sin(tau * formantRate * t);
                x = 0.4 * x + 1.6 * formant.process(osc.saw(), centre, 6, rate).band;
            }
            return amp * x * strike(t, 0.004, segment * 0.38);
        });
    }
    return out;
}

Buffer sweep(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    int direction = rng.chance(0.5) ? 1 : -1; // 1 up, -1 down, 0 up and back down
    for (const char16_t *word : {u"down", u"slow", u"landing", u"yawn"})
        if (title.contains(word))
            direction = -1;
    for (const char16_t *word : {u"up", u"forward", u"teleport", u"chipmunk", u"zip", u"chirp"})
        if (title.contains(word))
            direction = 1;
    for (const char16_t *word : {u"warp", u"rewind", u"whistle"})
        if (title.contains(word) && !title.contains(u"slide"))
            direction = 0;

    const bool whistle = title.contains(u"whistle");
    const bool stepped = title.contains(u"power") || title.contains(u"teleport");
    const bool vocal = title.contains(u"yawn");
    double low = whistle ? rng.range(500, 800) : rng.range(120, 400);
    double high = low * rng.range(2.5, 5.0);
    if (title.contains(u"chipmunk") || title.contains(u"chirp")) {
        low *= 3;
        high *= 3;
    }
    const double vibRate = rng.range(4.5, 7), vibDepth = whistle ? 0.012 : rng.range(0.0, 0.03);
    const double detune = rng.range(1.003, 1.012);
    const int shape = rng.below(3);
    const double release = std::min(0.15, seconds * 0.3);
    Oscillator a, b;
    Svf breath, tone;
    Vowel mouth;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate, u = t / seconds;
        double pos = direction == 1 ? u : direction == -1 ? 1 - u : std::sin(pi * u);
        pos = pos * pos * (3 - 2 * pos); // ease in and out
        double f = glide(low, high, pos);
        if (stepped)
            f = midiToHz(std::round(12 * std::log2(f / 440) + 69));
        f *= 1 + vibDepth * std::sin(tau * vibRate * t);
        a.advance(f, rate);
        b.advance(f * detune, rate);
        double x;
        if (whistle) {
            const double air = breath.process(rng.bipolar(), f, 4, rate).band;
            x = a.sine() + 0.35 * air;
        } else if (vocal) {
            const VowelShape v = vowels[size_t(u < 0.5 ? 0 : 4)];
            x = 2.5 * mouth.process(a.saw(), v.f1, v.f2, rate);
        } else if (shape == 0) {
            x = 0.5 * (a.square() + b.square());
        } else if (shape == 1) {
            x = tone.process(0.5 * (a.saw() + b.saw()), f * 4, 1.5, rate).low;
        } else {
            x = a.triangle() + 0.3 * a.sine();
        }
        out[i] = x * gate(t, seconds, 0.02, release);
    }
    return out;
}

Buffer wobble(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    const bool siren = title.contains(u"siren");
    const bool trombone = title.contains(u"trombone") || title.contains(u"wah");
    const bool yodel = title.contains(u"yodel");
    const double root = siren ? rng.range(600, 800) : trombone ? rng.range(200, 260) : rng.range(45, 110);
    const double lfoRate = siren ? rng.range(0.6, 1.2) : rng.range(2, 6);
    const double lfoRise = rng.range(0.0, 1.5); // wobbles speed up over the clip
    const double cutLow = rng.range(120, 300), cutHigh = rng.range(1500, 3500);
    const int notes = trombone ? 4 : yodel ? 6 : 1;
    Oscillator a, b, sub;
    Svf filter;
    Vowel voice;
    double lfoPhase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        lfoPhase += (lfoRate + lfoRise * t / seconds * lfoRate) / rate;
        const double lfo = 0.5 - 0.5 * std::cos(tau * lfoPhase);
        double f = root;
        double env = gate(t, seconds, 0.02, 0.12);
        if (siren) {
            f = root * (1 + 0.6 * lfo);
        } else if (trombone) {
            // Falling half steps, the last one long and shaking.
            const double noteLength = seconds / (notes + 2);
            const int n = std::min(notes - 1, int(t / noteLength));
            f = root * std::pow(2.0, -n / 12.0);
            const double local = t - n * noteLength;
            if (n == notes - 1)
                f *= 1 + 0.03 * std::sin(tau * 6 * local) * std::min(1.0, local * 2);
            env *= n == notes - 1 ? 1.0 : std::min(1.0, (noteLength - local) / 0.03 + 0.2);
        } else if (yodel) {
            const double noteLength = seconds / notes;
            const int n = int(t / noteLength);
            const double local = t - n * noteLength;
            const double target = (n % 2) ? 1.68 : 1.0;
            const double from = (n % 2) ? 1.0 : 1.68;
            f = root * 2.4 * lerp(from, target, std::min(1.0, local / 0.05));
        }
        a.advance(f, rate);
        b.advance(f * 1.007, rate);
        sub.advance(f * 0.5, rate);
        double x;
        if (siren) {
            x = a.sine() + 0.15 * a.square();
        } else if (yodel) {
            const VowelShape v = vowels[size_t(int(t * notes / seconds)) % 2 ? 2 : 0];
            x = 3 * voice.process(a.saw(), v.f1, v.f2, rate);
        } else {
            const double cutoff = glide(cutLow, cutHigh, trombone ? 0.3 + 0.7 * lfo : lfo);
            x = filter.process(0.5 * (a.saw() + b.saw()), cutoff, trombone ? 2 : 4, rate).low;
            if (!trombone)
                x += 0.6 * sub.sine();
        }
        out[i] = x * env;
    }
    return out;
}

Buffer noise(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    const bool rumble = title.contains(u"thunder") || title.contains(u"kablooey") || title.contains(u"crash");
    const bool whoosh = title.contains(u"whoosh") || title.contains(u"spin");
    const bool gated = title.contains(u"static") || title.contains(u"glitch");
    const bool scratch = title.contains(u"scratch");
    const bool splat = title.contains(u"splat") || title.contains(u"sneeze");
    const bool ratchet = title.contains(u"ratchet");
    const double c0 = rng.range(300, 4000), c1 = rng.range(300, 6000), q = rng.range(0.6, 2.5);
    const double crackle = rng.range(0.0005, 0.004);
    Svf band, low, body;
    Oscillator thump;
    double brown = 0, gateLevel = 1, gateUntil = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate, u = t / seconds;
        const double white = rng.bipolar();
        double x;
        if (rumble) {
            brown = 0.98 * brown + 0.02 * white;
            const double swell = 0.6 + 0.4 * std::sin(tau * 1.3 * t + 2 * std::sin(tau * 0.7 * t));
            const double crack = std::exp(-t / 0.05) * band.process(white, 3000, 0.8, rate).high;
            x = 6 * low.process(brown, 500, 0.7, rate).low * swell * strike(t, 0.01, seconds * 0.4) + crack;
        } else if (whoosh) {
            const double centre = glide(300, 3500, std::sin(pi * u));
            x = 1.5 * band.process(white, centre, 1.2, rate).band * std::pow(std::sin(pi * u), 2);
        } else if (scratch) {
            const double centre = 1200 + 900 * std::sin(tau * 7 * t);
            thump.advance(std::abs(200 * std::cos(tau * 7 * t)) + 40, rate);
            x = band.process(white, centre, 2, rate).band + 0.4 * thump.saw();
            x *= gate(t, seconds, 0.01, 0.05);
        } else if (ratchet) {
            const double clickRate = 22;
            const double local = std::fmod(t, 1 / clickRate);
            x = body.process(white * std::exp(-local / 0.002), 2200, 6, rate).band * 3;
            x *= gate(t, seconds, 0.01, 0.05);
        } else {
            const double centre = glide(c0, c1, u);
            x = band.process(white, centre, q, rate).band + (rng.chance(crackle) ? rng.bipolar() * 2 : 0);
            x *= strike(t, 0.003, seconds * 0.35);
            if (splat) {
                thump.advance(glide(140, 40, u * 4), rate);
                x = low.process(x, 900, 0.7, rate).low * 2 + thump.sine() * strike(t, 0.002, 0.08);
            }
        }
        if (gated) {
            if (t >= gateUntil) {
                gateUntil = t + rng.range(0.015, 0.09);
                gateLevel = rng.chance(0.7) ? rng.range(0.4, 1.0) : 0.0;
            }
            x = (band.process(white, 5000, 0.5, rate).high + (rng.chance(0.01) ? rng.bipolar() * 3 : 0))
                * gateLevel;
            x *= gate(t, seconds, 0.005, 0.03);
        }
        out[i] = x;
    }
    return out;
}

Buffer melody(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    static constexpr int pentatonic[] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21, 24};
    int contour = 0; // 1 rising, -1 falling, 0 wandering
    for (const char16_t *word : {u"tada", u"ta-da", u"fanfare", u"coin", u"nice", u"finale", u"outro", u"up"})
        if (title.contains(word))
            contour = 1;
    for (const char16_t *word : {u"game over", u"dun", u"close", u"near", u"laugh"})
        if (title.contains(word))
            contour = -1;
    const bool trill = title.contains(u"phone") || title.contains(u"alarm") || title.contains(u"dial");
    const bool kazoo = title.contains(u"kazoo");
    const bool dun = title.contains(u"dun");
    const bool echo = title.contains(u"echo");
    const int wave = kazoo ? 3 : rng.below(3);
    const double root = dun ? 43 : rng.range(57, 72);
    const double noteLength = dun ? seconds / 4 : trill ? 0.05 : rng.range(0.09, 0.22);
    const int notes = std::max(2, int(seconds * 0.75 / noteLength));
    int degree = contour < 0 ? 8 : contour > 0 ? 0 : 4;
    for (int n = 0; n < notes; ++n) {
        double pitch;
        if (dun) {
            pitch = root + (n == 0 ? 0 : n == 1 ? -1 : -4);
        } else if (trill) {
            pitch = root + 12 + ((n / 2) % 2 ? 0 : 4) * (n % 2) + 7 * (n % 2);
            if ((n / 12) % 2)
                continue; // ring, pause, ring
        } else {
            degree += contour != 0 ? contour * (1 + rng.below(2)) : rng.below(5) - 2;
            degree = std::clamp(degree, 0, 10);
            pitch = root + pentatonic[degree];
        }
        const bool last = n == notes - 1;
        const double length = last ? std::max(noteLength, seconds - n * noteLength) : noteLength * 0.92;
        const double f = midiToHz(pitch);
        Oscillator osc;
        Svf buzz;
        addEvent(out, rate, n * noteLength, length, [&, f, last, length](double t) {
            const double vibrato = last ? 1 + 0.012 * std::sin(tau * 5.5 * t) * std::min(1.0, t * 3) : 1;
            osc.advance(f * vibrato, rate);
            double x;
            switch (wave) {
            case 0:
                x = 0.6 * osc.square();
                break;
            case 1:
                x = osc.triangle();
                break;
            case 2:
                x = osc.sine() + 0.3 * std::sin(2 * tau * osc.phase());
                break;
            default:
                x = 2 * buzz.process(osc.saw(), 1400, 3, rate).band + 0.3 * osc.saw();
                break;
            }
            return x * gate(t, length, 0.006, last ? length * 0.6 : 0.03);
        });
    }
    if (echo) {
        const size_t delay = size_t(0.23 * rate);
        for (size_t i = delay; i < out.size(); ++i)
            out[i] += 0.55 * out[i - delay];
    }
    return out;
}

Buffer laser(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    int shots = 1;
    if (title.contains(u"pew pew pew"))
        shots = 3;
    else if (title.contains(u"zap-zap"))
        shots = 2;
    const bool ricochet = title.contains(u"ricochet");
    const double spacing = seconds / shots;
    for (int s = 0; s < shots; ++s) {
        const double f0 = rng.range(1500, 3500), f1 = rng.range(120, 400);
        const double length = ricochet ? seconds : std::min(spacing, rng.range(0.15, 0.35));
        Oscillator osc;
        addEvent(out, rate, s * spacing, length, [&, f0, f1, length](double t) {
            const double u = t / length;
            const double f
                = ricochet ? glide(3200, 900, u) * (1 + 0.04 * std::sin(tau * 11 * t)) : glide(f0, f1, u);
            osc.advance(f, rate);
            const double x
                = ricochet ? osc.sine() + 0.2 * osc.square() : 0.6 * osc.square() + 0.4 * osc.sine();
            return x * strike(t, 0.002, length * (ricochet ? 0.5 : 0.35));
        });
        if (ricochet) {
            addEvent(out, rate, 0, 0.03, [&](double t) { return rng.bipolar() * std::exp(-t / 0.006); });
        }
    }
    return out;
}

// Struck objects: decaying partials plus a noise strike, played in a pattern of hits.
Buffer percussion(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    struct Material
    {
        std::array<double, 5> ratios;
        double decay; // seconds of the fundamental
        double click; // strike noise level
        bool sags = false; // drums drop in pitch as the skin relaxes
    };
    static constexpr Material bell{{1, 2.0, 2.76, 5.4, 8.93}, 1.2, 0.2};
    static constexpr Material gong{{1, 1.48, 1.98, 2.47, 3.17}, 2.5, 0.3};
    static constexpr Material wood{{1, 2.57, 4.32, 6.1, 8.2}, 0.05, 0.6};
    static constexpr Material metal{{1, 1.47, 2.09, 2.56, 3.9}, 0.35, 0.4};
    static constexpr Material skin{{1, 1.59, 2.14, 2.3, 2.65}, 0.18, 0.8, true};

    Material material = metal;
    double pitch = rng.range(300, 900);
    std::vector<std::array<double, 3>> hits; // time, velocity, pitch factor
    auto evenHits = [&](double every, double from, double to) {
        for (double t = from; t < to; t += every)
            hits.push_back({t, 1, 1});
    };
    if (title.contains(u"drumroll")) {
        material = skin;
        pitch = rng.range(150, 220);
        const double every = 1 / rng.range(18, 26);
        for (double t = 0; t < seconds * 0.8; t += every)
            hits.push_back({t, 0.3 + 0.5 * t / seconds + 0.15 * (hits.size() % 2), 1});
        hits.push_back({seconds * 0.82, 1.6, 0.7});
    } else if (title.contains(u"rimshot")) {
        material = skin;
        pitch = rng.range(160, 220);
        hits = {{0, 1, 1}, {0.18, 0.8, 0.8}, {0.36, 1.2, 1}};
    } else if (title.contains(u"knock")) {
        material = wood;
        pitch = rng.range(180, 320);
        hits = {{0, 1, 1}, {0.22, 0.9, 1}, {0.8, 1, 1}, {1.02, 0.9, 1}};
    } else if (title.contains(u"footsteps") || title.contains(u"tick")) {
        material = wood;
        pitch = title.contains(u"tick") ? rng.range(1200, 2000) : rng.range(90, 160);
        for (double t = 0; t < seconds - 0.2; t += 0.45)
            hits.push_back({t, 1, (hits.size() % 2) ? 0.75 : 1});
    } else if (title.contains(u"heartbeat")) {
        material = skin;
        pitch = rng.range(45, 60);
        for (double t = 0; t < seconds - 0.4; t += 0.85) {
            hits.push_back({t, 1, 1});
            hits.push_back({t + 0.22, 0.7, 1.1});
        }
    } else if (title.contains(u"cowbell")) {
        pitch = rng.range(540, 600);
        evenHits(0.3, 0, seconds - 0.3);
    } else if (title.contains(u"gong")) {
        material = gong;
        pitch = rng.range(90, 140);
        hits = {{0, 1.5, 1}};
    } else if (title.contains(u"bell tree")) {
        material = bell;
        for (int n = 0; n < 14; ++n)
            hits.push_back({n * 0.07, 0.6, std::pow(2.0, (14 - n) / 7.0)});
        pitch = rng.range(500, 700);
    } else if (title.contains(u"ding") || title.contains(u"bell")) {
        material = bell;
        pitch = rng.range(600, 1100);
        hits = {{0, 1, 1}};
        if (title.contains(u"door"))
            hits = {{0, 1, 1.26}, {0.55, 1, 1}};
    } else if (title.contains(u"bonk") || title.contains(u"plonk") || title.contains(u"drop")) {
        material = title.contains(u"plonk") ? metal : wood;
        pitch = rng.range(120, 260);
        hits = {{0, 1.2, 1}};
    } else {
        const Material choices[] = {bell, metal, wood, skin};
        material = choices[rng.below(4)];
        for (double t = 0; t < seconds - 0.2; t += rng.range(0.12, 0.5))
            hits.push_back({t, rng.range(0.5, 1), rng.range(0.8, 1.25)});
    }

    const double longest = material.decay * 6;
    for (const auto &[at, velocity, factor] : hits) {
        std::array<Oscillator, 5> partials;
        Svf click;
        const double f = pitch * factor;
        addEvent(out, rate, at, std::min(longest, seconds - at), [&, f, velocity](double t) {
            double x = 0;
            for (size_t p = 0; p < partials.size(); ++p) {
                const double sag = material.sags ? 1 + 0.5 * std::exp(-t / 0.03) : 1;
                partials[p].advance(f * material.ratios[p] * sag, rate);
                x += partials[p].sine() * std::exp(-t * (1 + p) / material.decay) / (1 + p);
            }
            const double strikeNoise = click.process(rng.bipolar(), f * 4, 0.8, rate).band;
            return velocity * (x + material.click * strikeNoise * std::exp(-t / 0.008));
        });
    }
    if (title.contains(u"rimshot")) {
        Svf hiss;
        addEvent(out, rate, 0.36, seconds - 0.36, [&](double t) {
            return 0.6 * hiss.process(rng.bipolar(), 7000, 0.7, rate).high * std::exp(-t / 0.35);
        });
    }
    return out;
}

// Bubbles and drips: short sine blips whose pitch rises as they close.
Buffer bubbles(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    int count = 1;
    if (title.contains(u"gurgle") || title.contains(u"slurp") || title.contains(u"bloop"))
        count = int(seconds * rng.range(8, 16));
    else if (title.contains(u"bubble") || title.contains(u"blorp"))
        count = 2 + rng.below(4);
    const double spread = count == 1 ? 0 : seconds - 0.15;
    for (int n = 0; n < count; ++n) {
        const double at = count == 1 ? 0 : rng.uniform() * spread;
        const double f0 = rng.range(250, title.contains(u"drip") ? 1400 : 900);
        const double rise = rng.range(2, 6);
        const double length = count == 1 ? seconds : rng.range(0.05, 0.15);
        const double level = rng.range(0.4, 1);
        Oscillator osc;
        addEvent(out, rate, at, length, [&, f0, rise, length, level](double t) {
            osc.advance(f0 * (1 + rise * t / length), rate);
            return level * osc.sine() * strike(t, 0.001, length * 0.3);
        });
    }
    if (title.contains(u"pop")) {
        addEvent(out, rate, 0, 0.02, [&](double t) { return rng.bipolar() * std::exp(-t / 0.003); });
    }
    return out;
}

Buffer drone(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    if (title.contains(u"cricket")) {
        const double carrier = rng.range(4200, 4800);
        const double pulseRate = rng.range(28, 40);
        const double period = rng.range(0.5, 0.8);
        Oscillator osc;
        Svf air;
        for (size_t i = 0; i < out.size(); ++i) {
            const double t = double(i) / rate;
            const double inPeriod = std::fmod(t, period);
            const double chirp
                = inPeriod < 4 / pulseRate ? std::pow(std::sin(pi * pulseRate * inPeriod), 2) : 0;
            osc.advance(carrier, rate);
            out[i] = 0.8 * osc.sine() * chirp + 0.03 * air.process(rng.bipolar(), 800, 0.7, rate).low;
            out[i] *= gate(t, seconds, 0.2, 0.3);
        }
        return out;
    }
    const bool hum = title.contains(u"hum");
    const double base = hum ? 60 : rng.range(45, 100);
    constexpr int voices = 4;
    std::array<double, voices> detune{};
    for (double &d : detune)
        d = rng.range(0.992, 1.008);
    const double filterRate = rng.range(0.05, 0.2), beepEvery = rng.range(1.5, 3);
    const bool beeps = title.contains(u"spaceship");
    std::array<Oscillator, voices> oscs;
    Oscillator beep;
    Svf filter;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        double x = 0;
        for (int v = 0; v < voices; ++v) {
            oscs[size_t(v)].advance(base * (v % 2 ? 2 : 1) * detune[size_t(v)], rate);
            x += hum ? oscs[size_t(v)].sine() / (1 + v) : oscs[size_t(v)].saw();
        }
        const double cutoff = 250 + 900 * (0.5 - 0.5 * std::cos(tau * filterRate * t));
        x = hum ? x + 0.02 * rng.bipolar() : filter.process(x / voices, cutoff, 1.8, rate).low * 1.5;
        x *= 0.75 + 0.25 * std::sin(tau * 0.13 * t);
        if (beeps && std::fmod(t, beepEvery) < 0.08) {
            beep.advance(1760, rate);
            x += 0.25 * beep.sine();
        }
        out[i] = x * gate(t, seconds, std::min(1.5, seconds * 0.1), std::min(2.0, seconds * 0.15));
    }
    return out;
}

Buffer horn(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    const bool air = title.contains(u"airhorn");
    const bool fart = title.contains(u"fart");
    const bool squeaky = title.contains(u"squeak") || title.contains(u"squirk") || title.contains(u"duck");
    const bool buzzer = title.contains(u"buzzer");
    const bool ahem = title.contains(u"ahem") || title.contains(u"hiccup");
    double f = rng.range(300, 480);
    if (air)
        f = rng.range(220, 300);
    else if (fart)
        f = rng.range(55, 90);
    else if (squeaky)
        f = rng.range(700, 1300);
    else if (buzzer)
        f = rng.range(95, 140);
    else if (ahem)
        f = rng.range(110, 160);

    std::vector<std::pair<double, double>> blasts; // start, length
    if (air) {
        blasts = {{0, seconds * 0.18}, {seconds * 0.24, seconds * 0.18}, {seconds * 0.48, seconds * 0.52}};
    } else if (title.contains(u"honk") || title.contains(u"clown") || title.contains(u"ahem")) {
        blasts = {{0, seconds * 0.4}, {seconds * 0.5, seconds * 0.5}};
    } else {
        blasts = {{0, seconds}};
    }
    const double formant = rng.range(900, 2200);
    for (size_t b = 0; b < blasts.size(); ++b) {
        const auto [at, length] = blasts[b];
        std::array<Oscillator, 3> oscs;
        Svf body, low;
        Vowel throat;
        double jitter = 0;
        const double blastPitch = f * (ahem && b == 1 ? 0.85 : 1);
        addEvent(out, rate, at, length, [&, length, blastPitch](double t) {
            const double u = t / length;
            double x = 0;
            if (air) {
                static constexpr double chord[3] = {1, 1.26, 1.5};
                for (size_t v = 0; v < 3; ++v) {
                    oscs[v].advance(blastPitch * chord[v], rate);
                    x += oscs[v].saw() / 3;
                }
                x = body.process(x, 2500, 0.8, rate).low;
            } else if (fart) {
                jitter = 0.995 * jitter + 0.005 * rng.bipolar() * 40;
                const double flutter = 0.7 + 0.3 * std::sin(tau * 17 * t + std::sin(tau * 3 * t));
                oscs[0].advance(blastPitch * (1 + jitter) * glide(1.2, 0.8, u), rate);
                x = low.process(oscs[0].saw() + 0.3 * rng.bipolar(), 600, 1.2, rate).low * flutter * 1.5;
            } else if (squeaky) {
                oscs[0].advance(blastPitch * glide(0.8, 1.4, std::sin(pi * u)), rate);
                x = 2 * body.process(oscs[0].saw(), blastPitch * 2, 4, rate).band + 0.3 * oscs[0].sine();
            } else if (buzzer) {
                oscs[0].advance(blastPitch, rate);
                oscs[1].advance(blastPitch * 1.01, rate);
                x = 0.45 * (oscs[0].square() + oscs[1].saw());
            } else if (ahem) {
                oscs[0].advance(blastPitch * glide(1.1, 0.9, u), rate);
                const VowelShape v = vowels[b == 0 ? 3 : 1];
                x = 3 * throat.process(oscs[0].saw(), v.f1, v.f2, rate);
            } else {
                oscs[0].advance(blastPitch * glide(1.0, 0.94, u), rate);
                oscs[1].advance(blastPitch * 1.005, rate);
                x = 1.5 * body.process(0.5 * (oscs[0].square() + oscs[1].saw()), formant, 2.5, rate).band;
            }
            return x * gate(t, length, 0.015, std::min(0.08, length * 0.3));
        });
    }
    return out;
}

Buffer crowd(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    const bool applause = title.contains(u"applause") || title.contains(u"cheer");
    const bool boo = title.contains(u"boo");
    const bool laugh = title.contains(u"laugh");
    if (applause) {
        const int claps = int(seconds * rng.range(40, 70));
        for (int n = 0; n < claps; ++n) {
            const double at = rng.uniform() * (seconds - 0.05);
            const double centre = rng.range(800, 2600);
            const double level = std::sin(pi * at / seconds) * rng.range(0.3, 1);
            Svf band;
            addEvent(out, rate, at, 0.05, [&, centre, level](double t) {
                return level * band.process(rng.bipolar(), centre, 1.5, rate).band * std::exp(-t / 0.012);
            });
        }
    }
    // Voices: short vowel syllables, each with its own pitch and vowel.
    const int voices = laugh ? 1 : applause ? int(seconds * 3) : int(seconds * rng.range(6, 10));
    for (int n = 0; n < voices; ++n) {
        const double at = laugh ? 0 : rng.uniform() * (seconds - 0.3);
        const double length = laugh ? seconds : boo ? rng.range(0.6, 1.2) : rng.range(0.12, 0.35);
        const double f0 = boo ? rng.range(95, 170) : rng.range(140, 300);
        const VowelShape v = boo ? vowels[4] : vowels[size_t(rng.below(int(vowels.size())))];
        const double level = laugh ? 1.0 : rng.range(0.3, 0.8);
        Oscillator glottis;
        Vowel mouth;
        addEvent(out, rate, at, std::min(length, seconds - at), [&, length, f0, v, level](double t) {
            const double u = t / length;
            double f = f0 * (boo ? glide(1.05, 0.8, u) : applause ? glide(1, 1.5, u) : 1);
            double env = gate(t, length, 0.03, 0.06);
            if (laugh) {
                f = f0 * 1.4 * glide(1.2, 0.8, u);
                env *= std::pow(std::max(0.0, std::sin(pi * 5 * t)), 2);
            }
            glottis.advance(f, rate);
            return level * 3 * mouth.process(glottis.saw(), v.f1, v.f2, rate) * env;
        });
    }
    if (title.contains(u"café")) {
        for (int n = 0; n < 3; ++n) {
            const double at = rng.uniform() * seconds * 0.8;
            const double f = rng.range(2000, 3200);
            Oscillator clink;
            addEvent(out, rate, at, 0.4, [&, f](double t) {
                clink.advance(f, rate);
                return 0.25 * clink.sine() * std::exp(-t / 0.08);
            });
        }
    }
    return out;
}

} // namespace

Buffer renderFamily(Family family, Random &rng, const QString &title, double rate, double seconds)
{
    switch (family) {
    case Family::Boing:
        return boing(rng, title, rate, seconds);
    case Family::Sweep:
        return sweep(rng, title, rate, seconds);
    case Family::Wobble:
        return wobble(rng, title, rate, seconds);
    case Family::Noise:
        return noise(rng, title, rate, seconds);
    case Family::Melody:
        return melody(rng, title, rate, seconds);
    case Family::Laser:
        return laser(rng, title, rate, seconds);
    case Family::Percussion:
        return percussion(rng, title, rate, seconds);
    case Family::Bubbles:
        return bubbles(rng, title, rate, seconds);
    case Family::Drone:
        return drone(rng, title, rate, seconds);
    case Family::Horn:
        return horn(rng, title, rate, seconds);
    case Family::Crowd:
        return crowd(rng, title, rate, seconds);
    }
    return Buffer(frameCount(rate, seconds));
}
