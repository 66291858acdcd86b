#pragma once

// The animation frame clock under the test's hand: while a SteppedClock lives, Qt's animations
// move only when the test calls step(), by exactly the time it says. Tests of animations step
// time instead of waiting for it.

#include <QAnimationDriver>
#include <QCoreApplication>

#include <chrono>

class SteppedClock : public QAnimationDriver
{
public:
    SteppedClock() { install(); }
    ~SteppedClock() override { uninstall(); }
    SteppedClock(const SteppedClock &) = delete;
    SteppedClock &operator=(const SteppedClock &) = delete;

    qint64 elapsed() const override { return _now; }

    // Moves every running animation on by `by`, in frames of at most `frame`, and delivers
    // what the frames posted.
    void step(std::chrono::milliseconds by, std::chrono::milliseconds frame = std::chrono::milliseconds(16))
    {
        // Animations started since the last step register with the clock through a posted call.
        QCoreApplication::processEvents();
        for (qint64 left = by.count(); left > 0;) {
            const qint64 piece = std::min<qint64>(left, frame.count());
            _now += piece;
            left -= piece;
            advance();
            QCoreApplication::processEvents();
        }
    }

private:
    qint64 _now = 0;
};
