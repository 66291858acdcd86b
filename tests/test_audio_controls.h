#pragma once

// The audio controls main hands the board, for tests of the board and the application: over an
// engine of their own (silent, as the tests' audio is), the call microphone's backend made on the
// desktop's server only when it is turned on.

#include "core/audio/audio_outputs.h"
#include "core/audio/audio_system.h"
#include "core/audio/call_microphone.h"
#include "core/audio/output/sound_server.h"

// The one set of controls of the test program; never disposed, like the program's.
inline const blorp::AudioControls &testAudioControls()
{
    static auto *audio = new blorp::AudioSystem(nullptr, blorp::makeServerCallMicrophone);
    return audio->controls();
}
