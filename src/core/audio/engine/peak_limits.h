#pragma once

#include "core/audio/mix/mix_sound.h"

#include <vector>

namespace blorp {

// The clip's gain limits (MixSound::gainLimits), worked out once at load: the peak envelope of
// the clip, one point every limitStep frames, each at least the largest sample of the two
// stretches it bounds, then widened so that it rises a few milliseconds before a peak and falls
// slowly after it. The mix thereby turns a loud clip down smoothly ahead of its peaks without
// looking ahead itself, and adds no delay.
// `folded`: of the clip folded to mono as the call carries it.
std::vector<float> peakLimits(const MixSound &sound, bool folded = false);

} // namespace blorp
