#pragma once

#include "core/midi/midi_backend.h"

namespace blorp {

class AudioOutputs;
class CallMicrophone;

// What the board's controls use of the sound servers besides the playback service: where the
// sound goes, the microphone for calls, and how to reach MIDI controllers (none: no MIDI). main
// puts them together over the program's engine and hands them down; they outlive every board.
struct AudioControls
{
    AudioOutputs &outputs;
    CallMicrophone &callMicrophone;
    MidiBackend::Factory midiBackends;
};

} // namespace blorp
