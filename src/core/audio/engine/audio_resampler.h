#pragma once

#include "core/audio/engine/audio_decoder.h"
#include "core/audio/mix/mix_sound.h"

namespace blorp {

// Converts a decoded sound to the mix's rate (Mixer::rate), once, at load, with libsoxr's high
// quality setting. Sounds at that rate already are taken as they are. Throws std::runtime_error
// when the conversion fails.
MixSound resampleForMix(DecodedAudio audio);

} // namespace blorp
