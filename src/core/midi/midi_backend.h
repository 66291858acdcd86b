#pragma once

#include "core/midi/midi_map.h"

#include <functional>
#include <memory>

namespace blorp {

// MIDI from a sound server's graph: what MidiControl reads notes from and sends lights to.
class MidiBackend
{
public:
    // Both run on the backend's own thread.
    using EventListener = std::function<void(const MidiEvent &event)>;
    using ConnectedListener = std::function<void(bool connected)>;
    // Makes the backend of the desktop's server (see makeMidiBackend), or none.
    using Factory
        = std::function<std::unique_ptr<MidiBackend>(EventListener onEvent, ConnectedListener onConnected)>;

    virtual ~MidiBackend() = default;
    // One thread only (the owner's): to every controller input the backend is linked to.
    virtual void send(const MidiEvent &event) = 0;
    // The MIDI outputs we read from, and the controller inputs we light.
    virtual int linkedSources() = 0;
    virtual int linkedLights() = 0;
};

// PipeWire's MIDI when a PipeWire server may be there; none otherwise, or when
// BLORP_AUDIO_OUTPUT names silent, capture or pulse (PulseAudio has no MIDI).
std::unique_ptr<MidiBackend> makeMidiBackend(
    MidiBackend::EventListener onEvent, MidiBackend::ConnectedListener onConnected);

} // namespace blorp
