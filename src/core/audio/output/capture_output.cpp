#include "core/audio/output/capture_output.h"

#include "core/audio/mix/mixer.h"

#include <stdexcept>

namespace blorp {

CaptureOutput::CaptureOutput(const QString &path)
    : _file(path)
{ }

void CaptureOutput::start(Mixer &mixer, const QString &target)
{
    if (!target.isEmpty() && target != name())
        throw std::runtime_error("no such output");
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw std::runtime_error("the capture file cannot be written");
    SilentOutput::start(mixer, target);
}

void CaptureOutput::_heard(const float *mix, int frames)
{
    _file.write(
        reinterpret_cast<const char *>(mix), qint64(frames) * Mixer::channels * qint64(sizeof(float)));
}

} // namespace blorp
