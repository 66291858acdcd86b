#pragma once

namespace blorp {

class AudioOutputs;
class CallMicrophone;

// What the board's controls use of the audio besides the playback service: where the sound goes
// and the microphone for calls. main puts them together over the program's engine and hands them
// down; they outlive every board.
struct AudioControls
{
    AudioOutputs &outputs;
    CallMicrophone &callMicrophone;
};

} // namespace blorp
