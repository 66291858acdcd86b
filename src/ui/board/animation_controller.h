#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace blorp {

// A value between 0.0 and 1.0 driven by the display's frame clock (a QVariantAnimation).
// forward()/reverse() can be awaited: they yield true when the run reached its bound and
// false when it was stopped or overtaken by a newer run, so a waiting caller can give up.
class AnimationController : public QObject
{
    Q_OBJECT

public:
    explicit AnimationController(std::chrono::milliseconds duration, QObject *parent = nullptr);
    ~AnimationController() override;

    double value() const;
    void setValue(double value); // stops any run
    std::chrono::milliseconds duration() const;
    void setDuration(std::chrono::milliseconds duration);
    bool isAnimating() const;

    // Run from `from` (or the current value) to 1.0 / 0.0; a full leg takes duration().
    QCoro::Task<bool> forward(std::optional<double> from = std::nullopt);
    QCoro::Task<bool> reverse(std::optional<double> from = std::nullopt);
    // Run back and forth until stopped, starting from the current value towards 1.0.
    void repeat(bool reverse = true);
    void stop(); // the value stays where it is
    void reset(); // stop and set the value to 0.0

signals:
    void valueChanged(double value);

private:
    struct RunAwaiter;
    struct Waiter
    {
        quint64 run;
        std::coroutine_handle<> handle;
        bool *reached;
    };

    QCoro::Task<bool> _runTo(double target, std::optional<double> from);
    quint64 _startLeg(double target, std::optional<double> from);
    void _legFinished();
    void _endRun(bool reached);
    void _setCurrent(double value);

    std::chrono::milliseconds _duration;
    QVariantAnimation *_animation;
    double _value = 0.0;
    double _target = 1.0;
    bool _repeating = false;
    bool _repeatReverses = true;
    quint64 _run = 0; // the latest run; older runs have been overtaken
    quint64 _reachedRun = 0; // the latest run that reached its bound
    std::vector<Waiter> _waiters;
};

} // namespace blorp
