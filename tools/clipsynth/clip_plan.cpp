/*
 * Turns a clip file name and its place in the built-in list into a ClipPlan and the clip's WAV
 * bytes. The name becomes a lower-case title, the title picks a family by keyword or by a random
 * fallback, and the family and title pick a length. The index then picks rate, channel count and
 * sample encoding. synthesizeClip renders a mono buffer, spreads it to stereo when planned, evens
 * out loudness, adds fades and encodes. Both entry points seed a fresh Random from the file name
 * and run makePlan first, so the plan from planClip is the one synthesizeClip renders. Any change
 * in the number or order of rng draws changes the clips that follow from them.
 */
#include "clip_plan.h"

#include "recipes.h"

using namespace Dsp;

namespace {

// Lower-case title: the name without its number and extension.
QString titleOf(const QString &fileName)
{
    // The title is everything after the first space, minus the last four characters. For example,
    // "12 Sad Trombone.wav" becomes "Sad Trombone.wav", then "Sad Trombone", then "sad trombone".
    // A name without a space gives an empty title.
    QString title = fileName.section(QLatin1Char(' '), 1);
    title.chop(4);
    return title.toLower();
}

struct Keyword
{
    const char16_t *word;
    Family family;
};

// First match wins, so longer phrases come before the words they contain.
constexpr Keyword keywords[] = {
    {u"long drone", Family::Drone},
    {u"slide whistle", Family::Sweep},
    {u"sad trombone", Family::Wobble},
    {u"game over", Family::Melody},
    {u"bell tree", Family::Percussion},
    {u"jaw harp", Family::Boing},
    {u"bubble", Family::Bubbles},
    {u"boing", Family::Boing},
    {u"sproing", Family::Boing},
    {u"boiing", Family::Boing},
    {u"twang", Family::Boing},
    {u"power", Family::Sweep},
    {u"warp", Family::Sweep},
    {u"rewind", Family::Sweep},
    {u"forward", Family::Sweep},
    {u"teleport", Family::Sweep},
    {u"ufo", Family::Sweep},
    {u"chipmunk", Family::Sweep},
    {u"slow motion", Family::Sweep},
    {u"zip", Family::Sweep},
    {u"yawn", Family::Sweep},
    {u"whistle", Family::Sweep},
    {u"chirp", Family::Sweep},
    {u"wobble", Family::Wobble},
    {u"wub", Family::Wobble},
    {u"wah", Family::Wobble},
    {u"siren", Family::Wobble},
    {u"yodel", Family::Wobble},
    {u"static", Family::Noise},
    {u"fizz", Family::Noise},
    {u"glitch", Family::Noise},
    {u"crash", Family::Noise},
    {u"thunder", Family::Noise},
    {u"kablooey", Family::Noise},
    {u"splat", Family::Noise},
    {u"whoosh", Family::Noise},
    {u"sneeze", Family::Noise},
    {u"scratch", Family::Noise},
    {u"spin", Family::Noise},
    {u"ratchet", Family::Noise},
    {u"slurp", Family::Bubbles},
    {u"gurgle", Family::Bubbles},
    {u"drip", Family::Bubbles},
    {u"pop", Family::Bubbles},
    {u"bloop", Family::Bubbles},
    {u"blorp", Family::Bubbles},
    {u"laser", Family::Laser},
    {u"pew", Family::Laser},
    {u"zap", Family::Laser},
    {u"ricochet", Family::Laser},
    {u"drumroll", Family::Percussion},
    {u"rimshot", Family::Percussion},
    {u"bonk", Family::Percussion},
    {u"plonk", Family::Percussion},
    {u"knock", Family::Percussion},
    {u"footsteps", Family::Percussion},
    {u"tick", Family::Percussion},
    {u"heartbeat", Family::Percussion},
    {u"cowbell", Family::Percussion},
    {u"clang", Family::Percussion},
    {u"gong", Family::Percussion},
    {u"ding", Family::Percussion},
    {u"doorbell", Family::Percussion},
    {u"mic drop", Family::Percussion},
    {u"drone", Family::Drone},
    {u"hum", Family::Drone},
    {u"idle", Family::Drone},
    {u"crickets", Family::Drone},
    {u"airhorn", Family::Horn},
    {u"honk", Family::Horn},
    {u"horn", Family::Horn},
    {u"buzzer", Family::Horn},
    {u"duck", Family::Horn},
    {u"squeak", Family::Horn},
    {u"squirk", Family::Horn},
    {u"fart", Family::Horn},
    {u"ahem", Family::Horn},
    {u"hiccup", Family::Horn},
    {u"applause", Family::Crowd},
    {u"cheer", Family::Crowd},
    {u"boo", Family::Crowd},
    {u"chatter", Family::Crowd},
    {u"laugh", Family::Crowd},
    {u"fanfare", Family::Melody},
    {u"finale", Family::Melody},
    {u"tada", Family::Melody},
    {u"ta-da", Family::Melody},
    {u"coin", Family::Melody},
    {u"beep", Family::Melody},
    {u"blip", Family::Melody},
    {u"boop", Family::Melody},
    {u"robot", Family::Melody},
    {u"dun", Family::Melody},
    {u"modem", Family::Melody},
    {u"dial", Family::Melody},
    {u"alarm", Family::Melody},
    {u"phone", Family::Melody},
    {u"echo", Family::Melody},
    {u"close", Family::Melody},
    {u"near", Family::Melody},
    {u"sting", Family::Melody},
    {u"nice", Family::Melody},
};

// Matching is by substring, so "pew pew" matches "pew" and is Laser. No rng draw happens when a
// keyword matches, so only titles without a keyword consume a random number here.
Family familyOf(const QString &title, Random &rng)
{
    for (const Keyword &k : keywords)
        if (title.contains(QStringView(k.word)))
            return k.family;
    // Titles without a telling word (Blip, Tada, Nice, ...) are little tunes or one of the
    // short comic families.
    static constexpr Family fallback[] = {Family::Melody, Family::Melody, Family::Boing, Family::Sweep,
        Family::Laser, Family::Wobble, Family::Bubbles};
    // Melody is listed twice, so it is twice as likely as each other family.
    return fallback[rng.below(int(std::size(fallback)))];
}

double lengthOf(Family family, const QString &title, Random &rng)
{
    // Returns seconds before makePlan clamps them. The gong (6) and "pew pew" (0.9) branches
    // return without drawing from rng, which shifts every later draw for that clip.
    switch (family) {
    case Family::Boing:
        return rng.range(0.6, 1.4) * (title.contains(u"reprise") ? 2 : 1);
    case Family::Sweep:
        return rng.range(0.6, 2.2);
    case Family::Wobble:
        return rng.range(1.2, 3.0);
    case Family::Noise:
        return title.contains(u"thunder") || title.contains(u"kablooey") ? rng.range(2.5, 4)
                                                                         : rng.range(0.3, 1.4);
    case Family::Melody:
        return title.contains(u"finale") || title.contains(u"modem") ? rng.range(3.5, 5)
                                                                     : rng.range(0.6, 2.2);
    case Family::Laser:
        return title.contains(u"pew pew") ? 0.9 : rng.range(0.3, 1.0);
    case Family::Percussion:
        if (title.contains(u"gong"))
            return 6;
        if (title.contains(u"footsteps") || title.contains(u"heartbeat") || title.contains(u"tick"))
            return rng.range(2.5, 3.5);
        return rng.range(0.4, 1.8);
    case Family::Bubbles:
        return rng.range(0.3, 1.2);
    case Family::Drone:
        return rng.range(4, 8);
    case Family::Horn:
        return rng.range(0.4, 1.3);
    case Family::Crowd:
        return title.contains(u"laugh") ? rng.range(1.5, 2.2) : rng.range(2.5, 5);
    }
    // Reached only for a value outside the listed families.
    return 1;
}

// Evens out loudness between clips (a common RMS level, the peak never above -1 dBFS) and
// adds short fades, so no clip clicks at its ends.
void finish(std::vector<Buffer> &channels, double rate)
{
    // Peak and power are gathered over all channels together, so stereo clips get one shared gain.
    double peak = 0, power = 0;
    for (const Buffer &b : channels) {
        for (double v : b) {
            peak = std::max(peak, std::abs(v));
            power += v * v;
        }
    }
    // Every buffer is taken to be as long as the first one. This holds here because spread builds
    // both channels from one mono buffer.
    const double rms = std::sqrt(power / double(channels.size() * channels.front().size()));
    // The gain is the smaller of the peak limit (peak to 0.89) and the level target (RMS to 0.25).
    // For example, peak 0.5 and RMS 0.1 give min(1.78, 2.5) = 1.78, so the peak limits it. A
    // silent clip gets gain 0.
    const double gain = peak > 0 ? std::min(0.89 / peak, 0.25 / rms) : 0;
    // A 3 ms fade-in and a 12 ms fade-out: at 44100 Hz these are 132 and 529 samples.
    const size_t fadeIn = size_t(0.003 * rate), fadeOut = size_t(0.012 * rate);
    for (Buffer &b : channels) {
        for (size_t i = 0; i < b.size(); ++i) {
            double g = gain;
            if (i < fadeIn)
                g *= double(i) / double(fadeIn);
            // Within the last fadeOut samples the factor falls to 0 at the final sample, just as
            // the fade-in starts at 0 on the first.
            if (b.size() - i <= fadeOut)
                g *= double(b.size() - i - 1) / double(fadeOut);
            b[i] *= g;
        }
    }
}

// A moving stereo image: the right channel trails by a few milliseconds and the sound
// drifts slowly between the sides.
std::vector<Buffer> spread(const Buffer &mono, double rate, Random &rng)
{
    // A delay of 2–12 ms in samples; the right channel is silent until the delay has passed.
    const size_t delay = size_t(rng.range(0.002, 0.012) * rate);
    const double drift = rng.range(0.2, 0.8), phase = rng.range(0, tau);
    Buffer left(mono.size()), right(mono.size());
    for (size_t i = 0; i < mono.size(); ++i) {
        // The pan swings between 0.1 and 0.9. The cosine and sine pair keeps power equal, and √2
        // makes each side's gain 1 at the centre, where cos(π/4)·√2 = 1.
        const double pan = 0.5 + 0.4 * std::sin(tau * drift * double(i) / rate + phase);
        left[i] = mono[i] * std::cos(pan * pi / 2) * std::sqrt(2.0);
        right[i] = (i >= delay ? mono[i - delay] : 0.0) * std::sin(pan * pi / 2) * std::sqrt(2.0);
    }
    return {left, right};
}

} // namespace

namespace {

// Seeded by the file name alone, so a clip never changes when others are added or renamed.
Random seededBy(const QString &fileName)
{
    // FNV-1a over the name's UTF-8 bytes, so the seed depends on nothing but the name.
    return Random(WaveformRandom::fnv1a64(fileName.toUtf8()));
}

ClipPlan makePlan(const QString &fileName, int index, Random &rng)
{
    const QString title = titleOf(fileName);
    ClipPlan plan;
    plan.family = familyOf(title, rng);
    // The 0.3–8 s clamp applies to every clip except "long drone", whose length is set afterwards.
    plan.seconds = std::clamp(lengthOf(plan.family, title, rng), 0.3, 8.0);

    // Most clips are CD-style mono; the others are spread over the list so that the catalogue
    // exercises every layout the app reads.
    if (index % 10 == 1)
        plan.spec.sampleRate = 48000;
    else if (index % 8 == 6)
        plan.spec.sampleRate = 22050;
    if (index % 7 == 3)
        plan.channels = 2;
    // The parity test picks the header kind: index 5 is S24 extensible, while index 14 is S24
    // plain.
    if (index % 9 == 5) {
        plan.spec.encoding = blorp::WavFile::Encoding::S24;
        plan.spec.extensible = index % 2;
    }
    // The title is already lower case, so this matches the name whatever its capitals.
    if (title == u"static burst")
        plan.spec.infoTitle = "Static burst"; // LIST chunk of odd size, then its pad byte
    else if (index % 13 == 4)
        plan.spec.infoTitle = title.toUtf8() + "!"; // any parity
    // Replaces the whole format, dropping any S24, rate or title choices from above, and sets 62 s
    // after the clamp, so the 8 s cap does not apply.
    if (title == u"long drone") {
        plan.spec = blorp::WavFile::Format{};
        plan.spec.sampleRate = 22050;
        plan.channels = 1;
        plan.seconds = 62;
    }
    return plan;
}

} // namespace

ClipPlan planClip(const QString &fileName, int index)
{
    // A fresh generator per call, so planClip returns exactly the plan that synthesizeClip draws
    // with.
    Random rng = seededBy(fileName);
    return makePlan(fileName, index, rng);
}

QByteArray synthesizeClip(const QString &fileName, int index)
{
    Random rng = seededBy(fileName);
    const ClipPlan p = makePlan(fileName, index, rng);
    const double rate = p.spec.sampleRate;
    // Rendering continues from the same generator after makePlan's draws, and spread draws after
    // that only for stereo clips.
    const Buffer mono = renderFamily(p.family, rng, titleOf(fileName), rate, p.seconds);
    std::vector<Buffer> channels = p.channels == 2 ? spread(mono, rate, rng) : std::vector<Buffer>{mono};
    finish(channels, rate);
    return blorp::WavFile::encodeChannels(p.spec, channels);
}
