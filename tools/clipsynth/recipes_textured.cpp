// Noisy and rhythmic recipes: bursts, drums, bubbles and crowds.

#include "recipe_parts.h"

using namespace Dsp;

namespace Recipes {

Buffer noise(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    // The first matching flag in the if-chain below picks the branch, so rumble beats whoosh,
    // whoosh beats scratch, and so on. gated is not part of that chain; it runs after every branch
    // and replaces whatever x the branch produced.
    const bool rumble = title.contains(u"thunder") || title.contains(u"kablooey") || title.contains(u"crash");
    const bool whoosh = title.contains(u"whoosh") || title.contains(u"spin");
    const bool gated = title.contains(u"static") || title.contains(u"glitch");
    const bool scratch = title.contains(u"scratch");
    const bool splat = title.contains(u"splat") || title.contains(u"sneeze");
    const bool ratchet = title.contains(u"ratchet");
    // These draws happen before any branching, so they are taken from rng for every title, even
    // when the chosen branch ignores them.
    const double c0 = rng.range(300, 4000), c1 = rng.range(300, 6000), q = rng.range(0.6, 2.5);
    // A per-sample probability, used only in the default branch: at 44100 frames per second, 0.002
    // gives about 88 crackles a second.
    const double crackle = rng.range(0.0005, 0.004);
    Svf band, low, body;
    Oscillator thump;
    // brown is the state of a one-pole smoother on white noise. gateLevel and gateUntil hold the
    // level of the current gate segment and the time it ends.
    double brown = 0, gateLevel = 1, gateUntil = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // u runs from 0 at the start of the clip to 1 at its end, so u-based shapes stretch with
        // the clip length.
        const double t = double(i) / rate, u = t / seconds;
        const double white = rng.bipolar();
        double x;
        if (rumble) {
            // Keeping 98% of the old value and adding 2% of the new sample makes a slowly
            // drifting, low-heavy signal whose level is far below white's.
            brown = 0.98 * brown + 0.02 * white;
            const double swell = 0.6 + 0.4 * std::sin(tau * 1.3 * t + 2 * std::sin(tau * 0.7 * t));
            const double crack = std::exp(-t / 0.05) * band.process(white, 3000, 0.8, rate).high;
            // The factor 6 offsets the small level of brown, which is fed only 2% of each white
            // sample. The high-passed crack dies away with a 50 ms time constant.
            x = 6 * low.process(brown, 500, 0.7, rate).low * swell * strike(t, 0.01, seconds * 0.4) + crack;
        } else if (whoosh) {
            // Centre and level both follow sin(pi u), so the sound is brightest and loudest at
            // mid-clip and fades at both ends.
            const double centre = glide(300, 3500, std::sin(pi * u));
            x = 1.5 * band.process(white, centre, 1.2, rate).band * std::pow(std::sin(pi * u), 2);
        } else if (scratch) {
            const double centre = 1200 + 900 * std::sin(tau * 7 * t);
            // |200 cos| peaks where the 7 Hz sine centre crosses its midpoint, so thump's pitch
            // moves between 40 and 240 Hz with the scratch motion.
            thump.advance(std::abs(200 * std::cos(tau * 7 * t)) + 40, rate);
            x = band.process(white, centre, 2, rate).band + 0.4 * thump.saw();
            x *= gate(t, seconds, 0.01, 0.05);
        } else if (ratchet) {
            const double clickRate = 22;
            // local is the time since the last click. At 22 clicks a second a period lasts about
            // 45 ms, and each starts with a 2 ms noise burst that rings the q-6 body at 2200 Hz.
            const double local = std::fmod(t, 1 / clickRate);
            x = body.process(white * std::exp(-local / 0.002), 2200, 6, rate).band * 3;
            x *= gate(t, seconds, 0.01, 0.05);
        } else {
            const double centre = glide(c0, c1, u);
            x = band.process(white, centre, q, rate).band + (rng.chance(crackle) ? rng.bipolar() * 2 : 0);
            x *= strike(t, 0.003, seconds * 0.35);
            if (splat) {
                // u * 4 moves glide's position four times as fast as the clip does.
                thump.advance(glide(140, 40, u * 4), rate);
                x = low.process(x, 900, 0.7, rate).low * 2 + thump.sine() * strike(t, 0.002, 0.08);
            }
        }
        // This uses band a second time for the same sample, so its state sees both the branch's
        // input and this one. The x from the branch is discarded.
        if (gated) {
            if (t >= gateUntil) {
                // Each segment lasts 15 to 90 ms. In 70% of segments the level is 0.4 to 1; in the
                // rest it is silent, which gives the dropouts.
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

Buffer percussion(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    // ratios scale pitch for the five partials. Partial p decays with time constant decay/(1+p)
    // and starts at level 1/(1+p).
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

    // metal stays the material for the cowbell branch, which sets no material of its own.
    Material material = metal;
    double pitch = rng.range(300, 900);
    // Each entry holds start time in seconds, velocity and a factor on pitch.
    std::vector<std::array<double, 3>> hits; // time, velocity, pitch factor
    auto evenHits = [&](double every, double from, double to) {
        for (double t = from; t < to; t += every)
            hits.push_back({t, 1, 1});
    };
    // "drumroll" is tested first and "bell tree" before "ding"/"bell", so the more specific words
    // win. Because matching is by substring, a title with "bell tree" never reaches the plain bell
    // case.
    if (title.contains(u"drumroll")) {
        material = skin;
        pitch = rng.range(150, 220);
        // For example, at 22 hits a second the gap is about 45 ms. Velocity climbs from 0.3 toward
        // 0.7 by 80% of the clip, and a final hit at 82% has velocity 1.6 and a pitch factor of
        // 0.7.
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
        // Hits come every 0.45 s, stopping 0.2 s before the end. Alternate hits drop to 0.75 of
        // the pitch.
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
        // The factor runs from 2^(14/7) = 4 at n = 0 down to 2^(1/7) ≈ 1.10 at n = 13, with hits
        // 70 ms apart, so the pitch descends.
        for (int n = 0; n < 14; ++n)
            hits.push_back({n * 0.07, 0.6, std::pow(2.0, (14 - n) / 7.0)});
        pitch = rng.range(500, 700);
    } else if (title.contains(u"ding") || title.contains(u"bell")) {
        material = bell;
        pitch = rng.range(600, 1100);
        hits = {{0, 1, 1}};
        // A title with "door" replaces the single hit with two: the first is 1.26 times higher,
        // the second comes 0.55 s later.
        if (title.contains(u"door"))
            hits = {{0, 1, 1.26}, {0.55, 1, 1}};
    } else if (title.contains(u"bonk") || title.contains(u"plonk") || title.contains(u"drop")) {
        material = title.contains(u"plonk") ? metal : wood;
        pitch = rng.range(120, 260);
        hits = {{0, 1.2, 1}};
    } else {
        // The fallback picks a random material and scatters hits 0.12 to 0.5 s apart with random
        // velocity and pitch.
        const Material choices[] = {bell, metal, wood, skin};
        material = choices[rng.below(4)];
        for (double t = 0; t < seconds - 0.2; t += rng.range(0.12, 0.5))
            hits.push_back({t, rng.range(0.5, 1), rng.range(0.8, 1.25)});
    }

    // Each hit is cut after six decay constants of the fundamental: 7.2 s for bell, 0.3 s for
    // wood. addEvent also stops it at the clip's end.
    const double longest = material.decay * 6;
    for (const auto &hit : hits) {
        // Named copies, not a structured binding: clang 14 cannot capture those in a lambda.
        const double at = hit[0];
        const double velocity = hit[1];
        const double factor = hit[2];
        std::array<Oscillator, 5> partials;
        Svf click;
        const double f = pitch * factor;
        // addEvent calls the lambda once per frame in order, so the oscillators and filter
        // captured by reference advance sample by sample. A new set is made for each hit.
        addEvent(out, rate, at, std::min(longest, seconds - at), [&, f, velocity](double t) {
            double x = 0;
            for (size_t p = 0; p < partials.size(); ++p) {
                // Only skin sags: a partial starts at 1.5 times its frequency and settles back,
                // with a 30 ms time constant.
                const double sag = material.sags ? 1 + 0.5 * std::exp(-t / 0.03) : 1;
                partials[p].advance(f * material.ratios[p] * sag, rate);
                // With bell as an example, the fundamental has a 1.2 s time constant and partial 4
                // has 0.24 s, so high partials die first.
                x += partials[p].sine() * std::exp(-t * (1 + p) / material.decay) / (1 + p);
            }
            // The strike noise is band-passed at four times the hit's frequency and fades with an
            // 8 ms time constant.
            const double strikeNoise = click.process(rng.bipolar(), f * 4, 0.8, rate).band;
            return velocity * (x + material.click * strikeNoise * std::exp(-t / 0.008));
        });
    }
    // The hiss starts at 0.36 s, the time of the rimshot pattern's third hit.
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
    // Titles with none of the listed words get one blip that spans the whole clip. Gurgles get 8
    // to 16 blips per second of clip; bubbles get 2 to 5.
    int count = 1;
    if (title.contains(u"gurgle") || title.contains(u"slurp") || title.contains(u"bloop"))
        count = int(seconds * rng.range(8, 16));
    else if (title.contains(u"bubble") || title.contains(u"blorp"))
        count = 2 + rng.below(4);
    // Starts stop 0.15 s before the end, which is the longest blip length drawn below, so most
    // blips fit inside the clip.
    const double spread = count == 1 ? 0 : seconds - 0.15;
    for (int n = 0; n < count; ++n) {
        const double at = count == 1 ? 0 : rng.uniform() * spread;
        const double f0 = rng.range(250, title.contains(u"drip") ? 1400 : 900);
        const double rise = rng.range(2, 6);
        const double length = count == 1 ? seconds : rng.range(0.05, 0.15);
        const double level = rng.range(0.4, 1);
        Oscillator osc;
        addEvent(out, rate, at, length, [&, f0, rise, length, level](double t) {
            // Pitch rises linearly from f0 at the start to f0·(1+rise) at the end: f0 = 400 with
            // rise = 4 ends at 2000 Hz.
            osc.advance(f0 * (1 + rise * t / length), rate);
            return level * osc.sine() * strike(t, 0.001, length * 0.3);
        });
    }
    if (title.contains(u"pop")) {
        // A 20 ms noise click at the start, dying away with a 3 ms time constant.
        addEvent(out, rate, 0, 0.02, [&](double t) { return rng.bipolar() * std::exp(-t / 0.003); });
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
        // Claps come at 40 to 70 per second. Each one's level follows sin(pi·at/seconds), so
        // applause swells toward mid-clip.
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
        // Boos always use vowel shape 4, {300, 870}; other voices pick one of the five shapes at
        // random.
        const VowelShape v = boo ? vowels[4] : vowels[size_t(rng.below(int(vowels.size())))];
        const double level = laugh ? 1.0 : rng.range(0.3, 0.8);
        Oscillator glottis;
        Vowel mouth;
        // The event length is cut to what remains of the clip, while u and the envelope still use
        // the full length.
        addEvent(out, rate, at, std::min(length, seconds - at), [&, length, f0, v, level](double t) {
            const double u = t / length;
            double f = f0 * (boo ? glide(1.05, 0.8, u) : applause ? glide(1, 1.5, u) : 1);
            double env = gate(t, length, 0.03, 0.06);
            if (laugh) {
                f = f0 * 1.4 * glide(1.2, 0.8, u);
                // sin(pi·5·t) has a 0.4 s period and max(0, ·) keeps its positive half, so the
                // voice pulses on for 0.2 s and off for 0.2 s: 2.5 "ha"s a second.
                env *= std::pow(std::max(0.0, std::sin(pi * 5 * t)), 2);
            }
            glottis.advance(f, rate);
            return level * 3 * mouth.process(glottis.saw(), v.f1, v.f2, rate) * env;
        });
    }
    // The title is compared as lower-case text with an accented letter, matching how renderFamily
    // describes its title.
    if (title.contains(u"café")) {
        for (int n = 0; n < 3; ++n) {
            const double at = rng.uniform() * seconds * 0.8;
            const double f = rng.range(2000, 3200);
            Oscillator clink;
            // Each of the three clinks rings for 0.4 s with an 80 ms decay time constant.
            addEvent(out, rate, at, 0.4, [&, f](double t) {
                clink.advance(f, rate);
                return 0.25 * clink.sine() * std::exp(-t / 0.08);
            });
        }
    }
    return out;
}

} // namespace Recipes
