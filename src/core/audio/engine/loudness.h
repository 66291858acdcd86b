#pragma once

#include "core/audio/mix/mix_sound.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

namespace blorp {

// How loud a clip is, as the mix plays it (48 kHz, a mono clip on both sides), measured once
// with libebur128 (EBU R128), and the gains that bring it to the two levels: on the speakers
// (with "Even loudness" on) and in the call. Loudness is the clip's loudest momentary (400 ms)
// loudness, the clip padded with silence to one window when it is shorter.
struct Loudness
{
    double momentary = 0; // LUFS, as on the speakers
    double callMomentary = 0; // LUFS, folded to mono as in the call
    double truePeak = 0; // dBTP
    // Gains in dB that bring the clip to speakerTarget on the speakers and to callTarget in
    // the call, with its peaks held under the ceiling (which costs a loud clip some loudness:
    // the gains make up for it).
    double speakerGain = 0;
    double callGain = 0;

    // Loudness on the speakers with "Even loudness" on, at full volume: the level speech is
    // mastered at for podcasts and streaming, which leaves 15 dB for peaks.
    static constexpr double speakerTarget = -16.0;
    // Loudness of a clip in the call at the default call volume (0.5): where speech sits in
    // calls, so a clip is heard beside the speaker's voice, not over it.
    static constexpr double callTarget = -18.0;
    static constexpr double defaultCallVolume = 0.5;
    // The even gains stay in this range (a silent clip gets 0 dB).
    static constexpr double lowestGain = -40.0;
    static constexpr double highestGain = 24.0;
};

namespace LoudnessMeter {

// Measures the clip and works out its gains. Cheap enough for the decoding worker: about a
// hundredth of the clip's length.
Loudness measure(const MixSound &sound);

// The loudest momentary loudness of interleaved float frames, in LUFS (-inf for silence); a
// single channel counts as a mono clip on both sides when `dualMono`.
double momentaryMax(const float *frames, std::size_t count, int channels, bool dualMono);

// How many clips have been measured since the program started (a cached loudness is not measured).
std::size_t measurements();

} // namespace LoudnessMeter

// The loudness of every clip, kept in the preferences (the WaveformStore, which holds both caches) under
// "loudness_v1_" and the clip's path without "assets/", with a digest of the clip's bytes: a clip whose bytes
// changed is measured again.
namespace LoudnessCache {

QString keyFor(const QString &name);
QByteArray digest(const QByteArray &bytes);
std::optional<Loudness> read(const QString &name, const QByteArray &digest);
void write(const QString &name, const QByteArray &digest, const Loudness &loudness);

} // namespace LoudnessCache

} // namespace blorp
