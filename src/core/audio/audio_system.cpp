#include "core/audio/audio_system.h"

#include "core/audio/audio_outputs.h"
#include "core/audio/call_microphone.h"
#include "core/audio/callmic/lazy_call_microphone_backend.h"
#include "core/audio/callmic/threaded_call_microphone_backend.h"
#include "core/audio/mix/mix_tap_feed.h"

namespace blorp {

AudioSystem::AudioSystem(
    MixerEngine::OutputFactory serverOutputs, CallBackends callBackends, MidiBackend::Factory midiBackends)
    : _engine(std::move(serverOutputs))
    , _callFeed(std::make_unique<MixTapFeed>(_engine.mixer()))
    , _outputs(std::make_unique<AudioOutputs>(_engine))
    // Every call to the backend may wait on the server: they run on a thread of their own.
    , _callMicrophone(std::make_unique<CallMicrophone>(
          std::make_unique<ThreadedCallMicrophoneBackend>(std::make_unique<LazyCallMicrophoneBackend>(
              [backends = std::move(callBackends), feed = _callFeed.get()] { return backends(feed); })),
          _callFeed.get()))
    , _controls{*_outputs, *_callMicrophone, std::move(midiBackends)}
{ }

// The call microphone reads the feed, and both outputs and feed hang on the engine: they go first.
AudioSystem::~AudioSystem()
{
    _callMicrophone.reset();
    _outputs.reset();
    _callFeed.reset();
}

} // namespace blorp
