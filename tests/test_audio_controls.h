#pragma once

// The audio as main puts it together, for tests of the board and the application: over an
// engine that plays silently, as the tests' audio does, with the call microphone's backend made
// on the desktop's server only when it is turned on, and no MIDI.

#include "core/audio/audio_outputs.h"
#include "core/audio/audio_service.h"
#include "core/audio/audio_system.h"
#include "core/audio/call_microphone.h"
#include "core/audio/output/sound_server.h"

// The one of the test program; never disposed, like the program's.
inline blorp::AudioSystem &testAudio()
{
    static auto *audio = new blorp::AudioSystem(nullptr, blorp::makeServerCallMicrophone);
    return *audio;
}

// What main hands the board.
inline const blorp::AudioControls &testAudioControls()
{
    return testAudio().controls();
}

// The playback service plays through the same engine, as the program's does: handed over before
// main runs, so before any test asks for the service.
inline const bool testAudioServiceReady = [] {
    blorp::AudioService::useEngine(testAudio().engine());
    return true;
}();
