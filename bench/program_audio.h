#pragma once

// The program's audio as main puts it together (on the desktop's sound server, or as
// BLORP_AUDIO_OUTPUT says), with the playback service given its engine; never disposed, like
// the program's.

#include "core/audio/audio_service.h"
#include "core/audio/audio_system.h"
#include "core/audio/output/sound_server.h"
#include "core/midi/midi_backend.h"

inline blorp::AudioSystem &programAudio()
{
    using namespace blorp;
    static AudioSystem *const audio = [] {
        auto *made = new AudioSystem(makeServerOutput, makeServerCallMicrophone, makeMidiBackend);
        AudioService::useEngine(made->engine());
        return made;
    }();
    return *audio;
}
