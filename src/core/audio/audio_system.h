#pragma once

#include "core/audio/audio_controls.h"
#include "core/audio/callmic/call_microphone_backend.h"
#include "core/audio/engine/mixer_engine.h"

#include <functional>
#include <memory>

namespace blorp {

class AudioOutputs;
class CallFeed;
class CallMicrophone;
class MixTapFeed;

// The program's audio put together, on the UI thread: the engine over `serverOutputs` (none:
// it plays silently), the outputs as the user sees them, and the microphone for calls over the
// engine's mix, its backend made by `callBackends` when it is first turned on. main makes the
// program's one over the desktop's sound server (see sound_server.h) and hands its parts to
// whoever uses them; the playback service is given its engine (AudioService::useEngine).
class AudioSystem
{
public:
    using CallBackends = std::function<std::unique_ptr<CallMicrophoneBackend>(CallFeed *feed)>;

    // `midiBackends` is handed on in controls() (none: no MIDI).
    AudioSystem(MixerEngine::OutputFactory serverOutputs, CallBackends callBackends,
        MidiBackend::Factory midiBackends = {});
    ~AudioSystem();
    AudioSystem(const AudioSystem &) = delete;
    AudioSystem &operator=(const AudioSystem &) = delete;

    MixerEngine &engine() { return _engine; }
    AudioOutputs &outputs() { return *_outputs; }
    CallMicrophone &callMicrophone() { return *_callMicrophone; }
    const AudioControls &controls() const { return _controls; }

private:
    MixerEngine _engine;
    // The clips in the call are the mix, through a tap of its own.
    std::unique_ptr<MixTapFeed> _callFeed;
    std::unique_ptr<AudioOutputs> _outputs;
    std::unique_ptr<CallMicrophone> _callMicrophone;
    AudioControls _controls;
};

} // namespace blorp
