#include "ui/board/animation_controller.h"

#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <coroutine>

namespace blorp {

// Suspends the awaiting coroutine until the run it started ends; yields whether that run
// reached its bound.
struct AnimationController::RunAwaiter
{
    AnimationController *controller;
    quint64 run;
    bool reached = false;

    bool await_ready() noexcept
    {
        if (controller->_run == run && controller->isAnimating())
            return false;
        // Already over: overtaken, stopped, or a leg too short to animate.
        reached = controller->_run == run && controller->_reachedRun == run;
        return true;
    }
    void await_suspend(std::coroutine_handle<> handle)
    {
        controller->_waiters.push_back(Waiter{run, handle, &reached});
    }
    bool await_resume() const noexcept { return reached; }
};

AnimationController::AnimationController(std::chrono::milliseconds duration, QObject *parent)
    : QObject(parent)
    , _duration(duration)
    , _animation(new QVariantAnimation(this))
{
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (_animation->state() == QAbstractAnimation::Running)
            _setCurrent(value.toDouble());
    });
    connect(_animation, &QVariantAnimation::finished, this, &AnimationController::_legFinished);
}

AnimationController::~AnimationController()
{
    // Whoever still waits learns that its run will never reach its bound.
    _repeating = false;
    _animation->stop();
    _endRun(false);
}

double AnimationController::value() const
{
    return _value;
}

void AnimationController::setValue(double value)
{
    stop();
    _setCurrent(std::clamp(value, 0.0, 1.0));
}

std::chrono::milliseconds AnimationController::duration() const
{
    return _duration;
}

void AnimationController::setDuration(std::chrono::milliseconds duration)
{
    _duration = std::max(duration, std::chrono::milliseconds(0));
}

bool AnimationController::isAnimating() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

QCoro::Task<bool> AnimationController::forward(std::optional<double> from)
{
    return _runTo(1.0, from);
}

QCoro::Task<bool> AnimationController::reverse(std::optional<double> from)
{
    return _runTo(0.0, from);
}

QCoro::Task<bool> AnimationController::_runTo(double target, std::optional<double> from)
{
    _repeating = false;
    const quint64 run = _startLeg(target, from);
    co_return co_await RunAwaiter{this, run};
}

void AnimationController::repeat(bool reverse)
{
    _repeating = true;
    _repeatReverses = reverse;
    _startLeg(1.0, std::nullopt);
}

void AnimationController::stop()
{
    _repeating = false;
    _animation->stop();
    _endRun(false);
}

void AnimationController::reset()
{
    setValue(0.0);
}

quint64 AnimationController::_startLeg(double target, std::optional<double> from)
{
    // A new run overtakes the one in progress.
    _animation->stop();
    _endRun(false);
    const quint64 run = ++_run;

    if (from)
        _setCurrent(std::clamp(*from, 0.0, 1.0));
    _target = target;

    // A leg from bound to bound takes the full duration; a partial leg proportionally less.
    const double distance = std::abs(target - _value);
    const int legMs = int(std::lround(double(_duration.count()) * distance));
    if (legMs <= 0) {
        _setCurrent(target);
        _reachedRun = run;
        if (_repeating)
            _legFinished();
        else
            _endRun(true);
        return run;
    }
    _animation->setDuration(legMs);
    _animation->setStartValue(_value);
    _animation->setEndValue(target);
    _animation->start();
    return run;
}

void AnimationController::_legFinished()
{
    _setCurrent(_target);
    if (!_repeating) {
        _reachedRun = _run;
        _endRun(true);
        return;
    }
    // The next leg of a repeat: back towards the other bound, or again from the bottom.
    double next = 1.0;
    if (_repeatReverses)
        next = _target >= 1.0 ? 0.0 : 1.0;
    else
        _setCurrent(0.0);
    if (_duration.count() <= 0) {
        // Nothing to animate; stop instead of spinning.
        _repeating = false;
        return;
    }
    _animation->setDuration(int(std::lround(double(_duration.count()) * std::abs(next - _value))));
    _animation->setStartValue(_value);
    _animation->setEndValue(next);
    _target = next;
    _animation->start();
}

void AnimationController::_endRun(bool reached)
{
    if (_waiters.empty())
        return;
    // Resuming may start new runs that add waiters, so take the list first.
    std::vector<Waiter> waiters;
    waiters.swap(_waiters);
    for (const Waiter &waiter : waiters) {
        *waiter.reached = reached && waiter.run == _run;
        waiter.handle.resume();
    }
}

void AnimationController::_setCurrent(double value)
{
    if (value == _value)
        return;
    _value = value;
    emit valueChanged(value);
}

} // namespace blorp
