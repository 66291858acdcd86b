#pragma once

#include "core/audio/output/audio_output.h"

#include <memory>

namespace blorp {

// A connected output on the desktop's sound server: PipeWire when its daemon answers, else
// PulseAudio, else none (the engine then plays silently). BLORP_AUDIO_OUTPUT=pipewire, pulse or
// silent in the environment asks for one kind only (tests use silent to need no server);
// BLORP_AUDIO_OUTPUT=capture writes the mix to the file BLORP_AUDIO_CAPTURE_FILE instead.
std::unique_ptr<AudioOutput> makeServerOutput();

} // namespace blorp
