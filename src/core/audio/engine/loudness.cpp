#include "core/audio/engine/loudness.h"

#include "core/audio/mix/mix_rate.h"

#include "core/waveform/waveform_store.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <ebur128.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace blorp {

namespace {

constexpr int rate = mixRate;
// The momentary loudness is read every 20 ms, so the loudest window is found within that.
constexpr std::size_t hopFrames = 960;
constexpr std::size_t windowFrames = rate * 4 / 10;
// The make-up for limited peaks: a few rounds bring the clip within this of its target.
constexpr int makeUpRounds = 8;
constexpr double closeEnough = 0.05;

std::atomic<std::size_t> measured{0};

using State = std::unique_ptr<ebur128_state, void (*)(ebur128_state *)>;

State meter(int channels, int mode, bool dualMono)
{
    State state(ebur128_init(unsigned(channels), rate, mode), [](ebur128_state *s) { ebur128_destroy(&s); });
    if (state && dualMono && channels == 1)
        ebur128_set_channel(state.get(), 0, EBUR128_DUAL_MONO);
    return state;
}

// Feeds the frames, then silence up to one window, reading the momentary loudness every hop.
double feed(ebur128_state *state, const float *frames, std::size_t count, int channels)
{
    double loudest = -HUGE_VAL;
    const std::vector<float> silence(hopFrames * std::size_t(channels), 0.0f);
    const std::size_t total = std::max(count, windowFrames);
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(hopFrames, total - done);
        const std::size_t fromClip = done < count ? std::min(n, count - done) : 0;
        if (fromClip > 0)
            ebur128_add_frames_float(state, frames + done * std::size_t(channels), fromClip);
        if (fromClip < n)
            ebur128_add_frames_float(state, silence.data(), n - fromClip);
        done += n;
        double now = -HUGE_VAL;
        if (ebur128_loudness_momentary(state, &now) == EBUR128_SUCCESS)
            loudest = std::max(loudest, now);
    }
    return loudest;
}

double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}

double toGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

// The clip as the mix plays it at `gain` with its peaks held (MixSound::speakerGain, callGain), in
// `channels` (1: folded to mono as in the call).
std::vector<float> played(const MixSound &sound, float gain, int channels)
{
    const std::int64_t frames = sound.frames();
    std::vector<float> out(std::size_t(frames) * std::size_t(channels));
    for (std::int64_t f = 0; f < frames; ++f) {
        const float g = channels == 1 ? sound.callGain(f, gain) : sound.speakerGain(f, gain, 0.0f);
        const float l = MixSound::toFloat(sound.samples[std::size_t(f * sound.channels)]);
        const float r
            = sound.channels > 1 ? MixSound::toFloat(sound.samples[std::size_t(f * sound.channels + 1)]) : l;
        if (channels == 1) {
            out[std::size_t(f)] = 0.5f * (l + r) * g;
        } else {
            out[std::size_t(f) * 2] = l * g;
            out[std::size_t(f) * 2 + 1] = r * g;
        }
    }
    return out;
}

// The gain in dB that brings a clip measured at `loudness` to `target` through the mix's peak
// hold, where the mix applies `scale` beside it (the call volume). Where the hold takes
// loudness off the peaks, the gain is raised until the clip as played reaches the target.
double evenGain(const MixSound &sound, double loudness, double target, double scale, int channels)
{
    if (!std::isfinite(loudness))
        return 0.0;
    double gain = std::clamp(target - loudness - toDb(scale), Loudness::lowestGain, Loudness::highestGain);
    const std::vector<float> &limits
        = channels == 1 && !sound.callGainLimits.empty() ? sound.callGainLimits : sound.gainLimits;
    const float lowestLimit = limits.empty() ? HUGE_VALF : *std::min_element(limits.begin(), limits.end());
    // The loudness as played rises with the gain, ever more slowly as more of the peaks are
    // held: found by the secant through the last two tries.
    double lastGain = 0;
    double lastHeard = 0;
    for (int round = 0; round < makeUpRounds; ++round) {
        const auto applied = float(toGain(gain) * scale);
        if (applied <= lowestLimit)
            break; // nothing is held: the clip is at the target
        const std::vector<float> out = played(sound, applied, channels);
        const double heard
            = LoudnessMeter::momentaryMax(out.data(), out.size() / std::size_t(channels), channels, false);
        if (std::abs(target - heard) < closeEnough)
            break;
        double next = gain + target - heard;
        if (round > 0 && heard - lastHeard > 0.01)
            next = gain + (target - heard) * (gain - lastGain) / (heard - lastHeard);
        lastGain = gain;
        lastHeard = heard;
        gain = std::clamp(next, Loudness::lowestGain, Loudness::highestGain);
    }
    return gain;
}

} // namespace

double LoudnessMeter::momentaryMax(const float *frames, std::size_t count, int channels, bool dualMono)
{
    const State state = meter(channels, EBUR128_MODE_M, dualMono);
    return state ? feed(state.get(), frames, count, channels) : -HUGE_VAL;
}

Loudness LoudnessMeter::measure(const MixSound &sound)
{
    measured.fetch_add(1, std::memory_order_relaxed);
    Loudness loudness;
    const auto frames = std::size_t(sound.frames());
    const int channels = std::max(sound.channels, 1);
    std::vector<float> samples(sound.samples.size());
    std::transform(sound.samples.begin(), sound.samples.end(), samples.begin(), MixSound::toFloat);

    if (const State state = meter(channels, EBUR128_MODE_TRUE_PEAK, true)) {
        loudness.momentary = feed(state.get(), samples.data(), frames, channels);
        double peak = 0;
        for (int c = 0; c < channels; ++c) {
            double channelPeak = 0;
            if (ebur128_true_peak(state.get(), unsigned(c), &channelPeak) == EBUR128_SUCCESS)
                peak = std::max(peak, channelPeak);
        }
        loudness.truePeak = peak > 0 ? toDb(peak) : -HUGE_VAL;
    }
    if (channels == 1) {
        loudness.callMomentary = momentaryMax(samples.data(), frames, 1, false);
    } else {
        std::vector<float> mono(frames);
        for (std::size_t f = 0; f < frames; ++f)
            mono[f] = 0.5f * (samples[f * 2] + samples[f * 2 + 1]);
        loudness.callMomentary = momentaryMax(mono.data(), frames, 1, false);
    }
    loudness.speakerGain = evenGain(sound, loudness.momentary, Loudness::speakerTarget, 1.0, 2);
    loudness.callGain
        = evenGain(sound, loudness.callMomentary, Loudness::callTarget, Loudness::defaultCallVolume, 1);
    return loudness;
}

std::size_t LoudnessMeter::measurements()
{
    return measured.load(std::memory_order_relaxed);
}

QString LoudnessCache::keyFor(const QString &name)
{
    const QString relative = name.startsWith(QLatin1String("assets/")) ? name.mid(7) : name;
    return QLatin1String(WaveformStore::loudnessPrefix) + relative;
}

QByteArray LoudnessCache::digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

std::optional<Loudness> LoudnessCache::read(const QString &name, const QByteArray &digest)
{
    const std::optional<QString> text = WaveformStore::read(keyFor(name));
    if (!text)
        return std::nullopt;
    const nlohmann::json entry = nlohmann::json::parse(text->toStdString(), nullptr, false);
    if (!entry.is_object() || entry.value("bytes", std::string()) != digest.toStdString())
        return std::nullopt;
    Loudness loudness;
    for (const auto &[key, field] : {std::pair{"momentary", &loudness.momentary},
             {"callMomentary", &loudness.callMomentary}, {"truePeak", &loudness.truePeak},
             {"speakerGain", &loudness.speakerGain}, {"callGain", &loudness.callGain}}) {
        const auto it = entry.find(key);
        if (it == entry.end() || !it->is_number())
            return std::nullopt;
        *field = it->get<double>();
    }
    return loudness;
}

void LoudnessCache::write(const QString &name, const QByteArray &digest, const Loudness &loudness)
{
    // JSON has no infinity: silence is kept as a very low level.
    const auto finite = [](double value) { return std::isfinite(value) ? value : -200.0; };
    const nlohmann::ordered_json entry{{"bytes", digest.toStdString()},
        {"momentary", finite(loudness.momentary)}, {"callMomentary", finite(loudness.callMomentary)},
        {"truePeak", finite(loudness.truePeak)}, {"speakerGain", loudness.speakerGain},
        {"callGain", loudness.callGain}};
    WaveformStore::write(keyFor(name), QString::fromStdString(entry.dump()));
}

} // namespace blorp
