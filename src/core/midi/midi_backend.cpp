#include "core/midi/midi_backend.h"

#include "core/audio/output/sound_server.h"
#include "core/audio/pipewire/pipewire_midi.h"
#include "core/audio/pipewire/pipewire_socket.h"

#include <QByteArray>

namespace blorp {

std::unique_ptr<MidiBackend> makeMidiBackend(
    MidiBackend::EventListener onEvent, MidiBackend::ConnectedListener onConnected)
{
    // The engine told to touch no sound server (silent, or a capture file) keeps MIDI off too;
    // PulseAudio has no MIDI.
    const ServerChoice output = serverChoice();
    if (output == ServerChoice::Silent || output == ServerChoice::Capture || output == ServerChoice::Pulse
        || !pipeWireSocketMayExist())
        return nullptr;
    return std::make_unique<PipeWireMidi>(std::move(onEvent), std::move(onConnected));
}

} // namespace blorp
