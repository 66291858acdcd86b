#include "core/audio/output/silent_output.h"

#include "core/audio/mix/mixer.h"

#include <chrono>

namespace blorp {

namespace {
// 5 ms a period: as fine as a real output's, so positions move as they would with sound.
constexpr int periodFrames = 240;
} // namespace

SilentOutput::~SilentOutput()
{
    close();
}

void SilentOutput::start(Mixer &mixer, const QString &)
{
    _buffer.assign(std::size_t(periodFrames) * Mixer::channels, 0.0f);
    mixer.setOutputDelay(0);
    _clock = std::thread([this, &mixer] { _run(mixer); });
}

void SilentOutput::close()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_clock.joinable())
        _clock.join();
}

void SilentOutput::setActive(bool active)
{
    {
        std::lock_guard lock(_mutex);
        _active = active;
    }
    _wake.notify_all();
}

void SilentOutput::_run(Mixer &mixer)
{
    using namespace std::chrono;
    const auto period = microseconds(std::int64_t(periodFrames) * 1'000'000 / Mixer::rate);
    std::unique_lock lock(_mutex);
    auto next = steady_clock::now();
    while (!_stopping) {
        if (!_active) {
            _wake.wait(lock, [this] { return _active || _stopping; });
            next = steady_clock::now();
            continue;
        }
        // Periods are rendered on time against the clock; one missed while the machine was
        // busy is made up at once, as a sound card would have played it.
        if (_wake.wait_until(lock, next, [this] { return _stopping || !_active; }))
            continue;
        lock.unlock();
        mixer.render(_buffer.data(), periodFrames);
        _heard(_buffer.data(), periodFrames);
        lock.lock();
        next += period;
    }
}

} // namespace blorp
