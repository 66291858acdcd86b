#pragma once

#include "core/audio/output/audio_output.h"

#include <memory>

namespace blorp {

class CallFeed;
class CallMicrophoneBackend;

// The kind of server the environment asks for (BLORP_AUDIO_OUTPUT), read in this one place:
// any (PipeWire, else PulseAudio), one of the two, none (silent) or a capture file.
enum class ServerChoice { Any, PipeWire, Pulse, Silent, Capture };
ServerChoice serverChoice();

// A connected output on the desktop's sound server: PipeWire when its daemon answers, else
// PulseAudio, else none (the engine then plays silently). BLORP_AUDIO_OUTPUT=pipewire, pulse or
// silent in the environment asks for one kind only (tests use silent to need no server);
// BLORP_AUDIO_OUTPUT=capture writes the mix to the file BLORP_AUDIO_CAPTURE_FILE instead.
std::unique_ptr<AudioOutput> makeServerOutput();

// The call microphone's backend on the server the engine plays on, feeding `feed` (may be null)
// into the call: BLORP_AUDIO_OUTPUT=pulse or pipewire names it, else PipeWire when it answers.
std::unique_ptr<CallMicrophoneBackend> makeServerCallMicrophone(CallFeed *feed);

} // namespace blorp
