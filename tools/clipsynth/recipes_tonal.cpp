// Pitched recipes: springs, sweeps, wobbles, tunes, lasers, drones and horns.

#include "recipe_parts.h"

using namespace Dsp;

namespace Recipes {

Buffer boing(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    // Matching is by substring, so "jaw" anywhere in the title turns on the formant twang.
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
    // With 3 bounces in 1.5 s, each bounce gets 0.5 s. Their levels are 1, 0.78 and about 0.61,
    // and each bounce is 15% higher in pitch than the one before.
    const double segment = seconds / bounces;
    for (int b = 0; b < bounces; ++b) {
        Oscillator osc;
        Svf formant;
        const double amp = std::pow(0.78, b);
        const double pitch = f0 * std::pow(1.15, b);
        // The lambda captures osc and formant by reference. A fresh pair is made for each bounce,
        // so every bounce starts from zero phase and filter state.
        addEvent(out, rate, b * segment, segment, [&](double t) {
            // The vibrato fades with exp(-2.5 t), so the wobble dies out over roughly the first
            // second.
            const double wobble = 1 + vibDepth * std::exp(-t * 2.5) * std::sin(tau * vibRate * t);
            // Pitch starts at pitch·(1+bend) and falls exponentially back to pitch. With bend = 2,
            // the bounce starts three times higher.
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
    // The loops below override the random direction in order, so a later list wins. A title with
    // both "down" and "up" goes up, and "warp", "rewind" or "whistle" set up-and-back unless
    // "slide" also appears.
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
    // The sweep spans a ratio of 2.5 to 5 between its ends. Chipmunk and chirp titles shift both
    // ends up by a factor of three.
    double high = low * rng.range(2.5, 5.0);
    if (title.contains(u"chipmunk") || title.contains(u"chirp")) {
        low *= 3;
        high *= 3;
    }
    const double vibRate = rng.range(4.5, 7), vibDepth = whistle ? 0.012 : rng.range(0.0, 0.03);
    const double detune = rng.range(1.003, 1.012);
    const int shape = rng.below(3);
    // The release is 30% of the clip, capped at 150 ms.
    const double release = std::min(0.15, seconds * 0.3);
    Oscillator a, b;
    Svf breath, tone;
    Vowel mouth;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate, u = t / seconds;
        // pos is u for up, 1−u for down, and sin(pi u) for up-and-back, which peaks at mid-clip.
        double pos = direction == 1 ? u : direction == -1 ? 1 - u : std::sin(pi * u);
        // A smoothstep curve: pos = 0.25 becomes 0.15625, and 0.5 stays 0.5, so the sweep starts
        // and ends slowly.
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
            // A yawn uses vowel shape 0 for the first half and shape 4 for the second.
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
    // A siren sits at 600 to 800 Hz, a trombone at 200 to 260 Hz, and anything else at a low 45 to
    // 110 Hz.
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
        // The LFO rate grows linearly from lfoRate to lfoRate·(1+lfoRise) by the end. Adding each
        // sample's increment to the phase keeps the wave continuous as the rate changes.
        lfoPhase += (lfoRate + lfoRise * t / seconds * lfoRate) / rate;
        // A raised cosine that runs from 0 to 1 and back.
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
            // Earlier notes fade in their final 24 ms: the factor drops from 1 to 0.2 as the
            // remaining time reaches 0.
            env *= n == notes - 1 ? 1.0 : std::min(1.0, (noteLength - local) / 0.03 + 0.2);
        } else if (yodel) {
            const double noteLength = seconds / notes;
            const int n = int(t / noteLength);
            const double local = t - n * noteLength;
            // Notes alternate between 1 and 1.68 times root·2.4, and each one glides from the
            // other ratio over 50 ms.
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
            // The vowel alternates too: shape 0 on even notes and shape 2 on odd ones.
            const VowelShape v = vowels[size_t(int(t * notes / seconds)) % 2 ? 2 : 0];
            x = 3 * voice.process(a.saw(), v.f1, v.f2, rate);
        } else {
            // For the trombone, the filter position never drops below 0.3, so the tone never fully
            // closes.
            const double cutoff = glide(cutLow, cutHigh, trombone ? 0.3 + 0.7 * lfo : lfo);
            x = filter.process(0.5 * (a.saw() + b.saw()), cutoff, trombone ? 2 : 4, rate).low;
            if (!trombone)
                x += 0.6 * sub.sine();
        }
        out[i] = x * env;
    }
    return out;
}

Buffer melody(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    // Pentatonic degrees over two octaves, in semitones above root. Indices 0 to 10 match the
    // clamp below.
    static constexpr int pentatonic[] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21, 24};
    int contour = 0; // 1 rising, -1 falling, 0 wandering
    // The falling list is checked second, so its words override rising ones. Substring matching
    // means "dun" also sets falling.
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
    // root is a MIDI note number: 43 for "dun", otherwise 57 to 72.
    const double root = dun ? 43 : rng.range(57, 72);
    const double noteLength = dun ? seconds / 4 : trill ? 0.05 : rng.range(0.09, 0.22);
    // Notes fill about 75% of the clip: 2 s at 0.15 s per note gives 10 notes, with at least 2.
    const int notes = std::max(2, int(seconds * 0.75 / noteLength));
    // Falling contours start high at degree 8, rising ones at 0, and wandering ones in the middle
    // at 4.
    int degree = contour < 0 ? 8 : contour > 0 ? 0 : 4;
    for (int n = 0; n < notes; ++n) {
        double pitch;
        if (dun) {
            pitch = root + (n == 0 ? 0 : n == 1 ? -1 : -4);
        } else if (trill) {
            // Even notes sit at root+12 and odd notes alternate between +23 and +19: n = 1 gives
            // +23 and n = 3 gives +19.
            pitch = root + 12 + ((n / 2) % 2 ? 0 : 4) * (n % 2) + 7 * (n % 2);
            // Blocks of 12 notes alternate between playing and silence. At 0.05 s per note, that
            // is 0.6 s of ringing and then 0.6 s of pause.
            if ((n / 12) % 2)
                continue; // ring, pause, ring
        } else {
            // A rising or falling contour moves 1 or 2 degrees each note; a wandering one moves −2
            // to +2.
            degree += contour != 0 ? contour * (1 + rng.below(2)) : rng.below(5) - 2;
            degree = std::clamp(degree, 0, 10);
            pitch = root + pentatonic[degree];
        }
        const bool last = n == notes - 1;
        // The last note holds until the end of the clip. Other notes last 92% of their slot, which
        // leaves a small gap.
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
            // The last note releases over 60% of its length; other notes release over 30 ms.
            return x * gate(t, length, 0.006, last ? length * 0.6 : 0.03);
        });
    }
    if (echo) {
        // The loop runs forward in place, so out[i − delay] already holds its own echo. Repeats
        // come every 0.23 s, each 0.55 times as loud as the one before.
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
    // Shots are evenly spaced over the clip, and each is cut to at most its slot unless it is a
    // ricochet.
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
            // A 30 ms noise burst at time 0 with a 6 ms decay. It is added inside the shot loop.
            addEvent(out, rate, 0, 0.03, [&](double t) { return rng.bipolar() * std::exp(-t / 0.006); });
        }
    }
    return out;
}

// Struck objects: decaying partials plus a noise strike, played in a pattern of hits.

Buffer drone(Random &rng, const QString &title, double rate, double seconds)
{
    Buffer out(frameCount(rate, seconds));
    // Crickets take their own path and return early, skipping the drone setup below.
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
    // A hum is fixed at 60 Hz; other drones pick a random base pitch.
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
            // Odd voices play an octave up, and each voice has its own slight detune.
            oscs[size_t(v)].advance(base * (v % 2 ? 2 : 1) * detune[size_t(v)], rate);
            // Hum mixes sines at levels 1/(1+v); other drones sum saws and filter them below.
            x += hum ? oscs[size_t(v)].sine() / (1 + v) : oscs[size_t(v)].saw();
        }
        // The cutoff sweeps between 250 and 1150 Hz, going slowly over 5 to 20 s.
        const double cutoff = 250 + 900 * (0.5 - 0.5 * std::cos(tau * filterRate * t));
        x = hum ? x + 0.02 * rng.bipolar() : filter.process(x / voices, cutoff, 1.8, rate).low * 1.5;
        x *= 0.75 + 0.25 * std::sin(tau * 0.13 * t);
        // Each beep sounds for the first 80 ms of every beepEvery seconds.
        if (beeps && std::fmod(t, beepEvery) < 0.08) {
            beep.advance(1760, rate);
            x += 0.25 * beep.sine();
        }
        // Fades take 10% and 15% of the clip, capped at 1.5 s and 2 s: a 10 s clip fades in over 1
        // s and out over 1.5 s.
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
    // In the chain below, the first matching word sets the pitch, so airhorn beats fart, and so
    // on.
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
        // Two short blasts, each 18% of the clip, and then a long one over the last 52%.
        blasts = {{0, seconds * 0.18}, {seconds * 0.24, seconds * 0.18}, {seconds * 0.48, seconds * 0.52}};
    } else if (title.contains(u"honk") || title.contains(u"clown") || title.contains(u"ahem")) {
        blasts = {{0, seconds * 0.4}, {seconds * 0.5, seconds * 0.5}};
    } else {
        blasts = {{0, seconds}};
    }
    const double formant = rng.range(900, 2200);
    for (size_t b = 0; b < blasts.size(); ++b) {
        // Named copies, not a structured binding: clang 14 cannot capture those in a lambda.
        const double at = blasts[b].first;
        const double length = blasts[b].second;
        std::array<Oscillator, 3> oscs;
        Svf body, low;
        Vowel throat;
        double jitter = 0;
        // The second blast of an ahem is 0.85 times the pitch, which makes the falling "-hem".
        const double blastPitch = f * (ahem && b == 1 ? 0.85 : 1);
        addEvent(out, rate, at, length, [&, length, blastPitch](double t) {
            const double u = t / length;
            double x = 0;
            if (air) {
                // The three saws are spaced at ratios 1, 1.26 and 1.5.
                static constexpr double chord[3] = {1, 1.26, 1.5};
                for (size_t v = 0; v < 3; ++v) {
                    oscs[v].advance(blastPitch * chord[v], rate);
                    x += oscs[v].saw() / 3;
                }
                x = body.process(x, 2500, 0.8, rate).low;
            } else if (fart) {
                // jitter is a slowly wandering random pitch offset that makes the fart's pitch
                // unsteady.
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
                // Vowel shape 3 is used for the first blast and shape 1 for the second.
                const VowelShape v = vowels[b == 0 ? 3 : 1];
                x = 3 * throat.process(oscs[0].saw(), v.f1, v.f2, rate);
            } else {
                oscs[0].advance(blastPitch * glide(1.0, 0.94, u), rate);
                oscs[1].advance(blastPitch * 1.005, rate);
                x = 1.5 * body.process(0.5 * (oscs[0].square() + oscs[1].saw()), formant, 2.5, rate).band;
            }
            // The release is 30% of the blast, capped at 80 ms.
            return x * gate(t, length, 0.015, std::min(0.08, length * 0.3));
        });
    }
    return out;
}

} // namespace Recipes
