#include "core/audio/output/sound_server.h"

#include "core/audio/output/capture_output.h"
#include "core/audio/pipewire/pipewire_call_microphone.h"
#include "core/audio/pipewire/pipewire_output.h"
#include "core/audio/pulse/pulse_call_microphone.h"
#include "core/audio/pulse/pulse_output.h"

#include <QByteArray>
#include <QtGlobal>

namespace blorp {

std::unique_ptr<AudioOutput> makeServerOutput()
{
    const QByteArray wanted = qgetenv("BLORP_AUDIO_OUTPUT");
    if (wanted == "silent")
        return nullptr;
    if (wanted == "capture")
        return std::make_unique<CaptureOutput>(qEnvironmentVariable("BLORP_AUDIO_CAPTURE_FILE"));
    if (wanted != "pulse")
        if (auto output = PipeWireOutput::connect())
            return output;
    if (wanted != "pipewire")
        if (auto output = PulseOutput::connect())
            return output;
    return nullptr;
}

std::unique_ptr<CallMicrophoneBackend> makeServerCallMicrophone(CallFeed *feed)
{
    const QByteArray wanted = qgetenv("BLORP_AUDIO_OUTPUT");
    if (wanted == "pipewire" || (wanted != "pulse" && PipeWireCallMicrophone::serverAnswers()))
        return std::make_unique<PipeWireCallMicrophone>(feed);
    return std::make_unique<PulseCallMicrophone>(feed);
}

} // namespace blorp
