#include "core/audio/output/sound_server.h"

#include "core/audio/output/capture_output.h"
#include "core/audio/pipewire/pipewire_call_microphone.h"
#include "core/audio/pipewire/pipewire_output.h"
#include "core/audio/pulse/pulse_call_microphone.h"
#include "core/audio/pulse/pulse_output.h"

#include <QByteArray>
#include <QtGlobal>

namespace blorp {

ServerChoice serverChoice()
{
    const QByteArray wanted = qgetenv("BLORP_AUDIO_OUTPUT");
    if (wanted == "pipewire")
        return ServerChoice::PipeWire;
    if (wanted == "pulse")
        return ServerChoice::Pulse;
    if (wanted == "silent")
        return ServerChoice::Silent;
    if (wanted == "capture")
        return ServerChoice::Capture;
    return ServerChoice::Any;
}

std::unique_ptr<AudioOutput> makeServerOutput()
{
    const ServerChoice wanted = serverChoice();
    if (wanted == ServerChoice::Silent)
        return nullptr;
    if (wanted == ServerChoice::Capture)
        return std::make_unique<CaptureOutput>(qEnvironmentVariable("BLORP_AUDIO_CAPTURE_FILE"));
    if (wanted != ServerChoice::Pulse)
        if (auto output = PipeWireOutput::connect())
            return output;
    if (wanted != ServerChoice::PipeWire)
        if (auto output = PulseOutput::connect())
            return output;
    return nullptr;
}

std::unique_ptr<CallMicrophoneBackend> makeServerCallMicrophone(CallFeed *feed)
{
    const ServerChoice wanted = serverChoice();
    if (wanted == ServerChoice::PipeWire
        || (wanted != ServerChoice::Pulse && PipeWireCallMicrophone::serverAnswers()))
        return std::make_unique<PipeWireCallMicrophone>(feed);
    return std::make_unique<PulseCallMicrophone>(feed);
}

} // namespace blorp
