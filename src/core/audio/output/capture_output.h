#pragma once

#include "core/audio/output/silent_output.h"

#include <QFile>

namespace blorp {

// For tests of the whole program: plays like the silent output, at the pace of the clock, and
// appends the mix to a file as raw float32 stereo frames at the mix's rate. The file is created
// when the output starts, so its existence says the program opened its output.
class CaptureOutput final : public SilentOutput
{
public:
    explicit CaptureOutput(const QString &path);

    SoundServer server() const override { return SoundServer::Capture; }
    QStringList devices() override { return {name()}; }
    void start(Mixer &mixer, const QString &target) override;
    QString current() override { return name(); }

    static QString name() { return QStringLiteral("Capture"); }

protected:
    void _heard(const float *mix, int frames) override;

private:
    QFile _file;
};

} // namespace blorp
