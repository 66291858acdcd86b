// Shared by the board benchmarks: how often the playhead moves and the now-playing panel is
// painted, and what the process spends on it.
#pragma once

#include "ui/board/animation_controller.h"
#include "ui/board/desktop_soundboard_state.h"

#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

using namespace blorp;

namespace bench {

// CPU seconds (user + system) of RUSAGE_SELF (the process) or RUSAGE_THREAD (the caller).
inline double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for the given span.
inline void runFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the paint events of the widgets it is installed on.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Paint events of one widget as frames on screen: paints less than half a 60 Hz frame after
// the last counted one show the same frame (a state change repainting between two playhead
// steps), so they are not counted again. Keeps the longest time without a paint.
class FrameCounter : public QObject
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds sameFrame{8333};

    int paints = 0;
    int frames = 0;

    void reset()
    {
        paints = 0;
        frames = 0;
        _longestGap = Clock::duration{0};
        _last = Clock::now();
        _lastFrame = Clock::time_point{};
    }

    // The longest time without a paint since reset(), the time since the last one included.
    Clock::duration longestGapUntil(Clock::time_point now) const
    {
        return std::max(_longestGap, now - _last);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        const Clock::time_point now = Clock::now();
        ++paints;
        _longestGap = std::max(_longestGap, now - _last);
        _last = now;
        if (now - _lastFrame >= sameFrame) {
            ++frames;
            _lastFrame = now;
        }
        return false;
    }

private:
    Clock::time_point _last;
    Clock::time_point _lastFrame;
    Clock::duration _longestGap{0};
};

// The playhead's frames between start() and stop(): the controller's valueChanged() ticks
// and the panel's paint events, with the process's and the calling (UI) thread's CPU.
class PlayheadMeter
{
public:
    struct Figures
    {
        double seconds;
        double ticksPerSecond;
        double paintsPerSecond;
        double framesPerSecond; // distinct frames: paints at least FrameCounter::sameFrame apart
        double longestGapMs; // without a panel paint
        double cpuPercent; // of one core
        double uiCpuPercent;
    };

    PlayheadMeter(DesktopSoundboardState *state, QWidget *panel)
        : _panel(panel)
    {
        _connection = QObject::connect(
            state->playheadController(), &AnimationController::valueChanged, [this] { ++_ticks; });
        _panel->installEventFilter(&_paints);
    }
    ~PlayheadMeter()
    {
        QObject::disconnect(_connection);
        _panel->removeEventFilter(&_paints);
    }
    PlayheadMeter(const PlayheadMeter &) = delete;
    PlayheadMeter &operator=(const PlayheadMeter &) = delete;

    void start()
    {
        _ticks = 0;
        _paints.reset();
        _cpu = cpuSeconds(RUSAGE_SELF);
        _uiCpu = cpuSeconds(RUSAGE_THREAD);
        _wall = std::chrono::steady_clock::now();
    }

    Figures stop() const
    {
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - _wall).count();
        return {seconds, _ticks / seconds, _paints.paints / seconds, _paints.frames / seconds,
            std::chrono::duration<double, std::milli>(
                _paints.longestGapUntil(std::chrono::steady_clock::now()))
                .count(),
            100.0 * (cpuSeconds(RUSAGE_SELF) - _cpu) / seconds,
            100.0 * (cpuSeconds(RUSAGE_THREAD) - _uiCpu) / seconds};
    }

private:
    QWidget *_panel;
    QMetaObject::Connection _connection;
    FrameCounter _paints;
    int _ticks = 0;
    double _cpu = 0;
    double _uiCpu = 0;
    std::chrono::steady_clock::time_point _wall;
};

} // namespace bench
