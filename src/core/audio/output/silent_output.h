#pragma once

#include "core/audio/output/audio_output.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace blorp {

// No sound server: a thread renders the mix at the pace of the clock, so voices start, advance
// and end in real time while nothing is heard.
class SilentOutput : public AudioOutput
{
public:
    SilentOutput() = default;
    ~SilentOutput() override;

    SoundServer server() const override { return SoundServer::None; }
    QStringList devices() override { return {}; }
    void start(Mixer &mixer, const QString &target) override;
    void close() override;
    QString current() override { return {}; }
    bool connected() override { return true; }
    void setActive(bool active) override;

protected:
    // Each rendered period, on the clock's thread.
    virtual void _heard(const float *, int) { }

private:
    void _run(Mixer &mixer);

    std::thread _clock;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _active = true;
    bool _stopping = false;
    std::vector<float> _buffer;
};

} // namespace blorp
