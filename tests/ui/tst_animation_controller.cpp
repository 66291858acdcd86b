#include "stepped_clock.h"
#include "test_env.h"
#include "ui/board/animation_controller.h"

#include <QPointer>
#include <QSignalSpy>

#include <memory>

using namespace blorp;

using namespace std::chrono_literals;

namespace {

// The outcome of a run that the test does not wait for at once.
using Outcome = std::shared_ptr<std::optional<bool>>;

Outcome track(QCoro::Task<bool> &&task, QObject *context)
{
    auto outcome = std::make_shared<std::optional<bool>>();
    QCoro::connect(std::move(task), context, [outcome](bool reached) { *outcome = reached; });
    return outcome;
}

} // namespace

// Every test steps the frame clock itself: durations are exact, and nothing moves between steps.
class TestAnimationController : public QObject
{
    Q_OBJECT

    std::unique_ptr<SteppedClock> clock;

private slots:
    void init() { clock = std::make_unique<SteppedClock>(); }
    void cleanup() { clock.reset(); }

    void startsAtZeroAtRest()
    {
        AnimationController controller(50ms);
        QCOMPARE(controller.value(), 0.0);
        QVERIFY(!controller.isAnimating());
        QCOMPARE(controller.duration(), 50ms);
    }

    // A full leg takes the duration, a partial one proportionally less; valueChanged on
    // every frame, rising monotonically.
    void legTakesItsShareOfTheDuration_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<int>("legMs");
        QTest::newRow("full leg") << 0.0 << 400;
        QTest::newRow("half leg") << 0.5 << 200;
        QTest::newRow("a tenth") << 0.9 << 40;
    }
    void legTakesItsShareOfTheDuration()
    {
        QFETCH(double, from);
        QFETCH(int, legMs);
        AnimationController controller(400ms);
        controller.setValue(from);
        QList<double> values;
        connect(&controller, &AnimationController::valueChanged, this, [&](double v) { values.append(v); });

        const Outcome run = track(controller.forward(), this);
        clock->step(std::chrono::milliseconds(legMs - 10), 10ms);
        QVERIFY(!run->has_value());
        QVERIFY(controller.isAnimating());
        QVERIFY2(controller.value() < 1.0, qPrintable(QString::number(controller.value())));
        clock->step(20ms, 10ms);

        QCOMPARE(*run, std::optional<bool>(true));
        QCOMPARE(controller.value(), 1.0);
        QVERIFY(!controller.isAnimating());
        QVERIFY2(values.size() >= legMs / 10 - 1, "expected a value per frame");
        QCOMPARE(values.last(), 1.0);
        for (qsizetype i = 1; i < values.size(); ++i)
            QVERIFY(values[i] > values[i - 1] && values[i] >= from);
    }

    void forwardFromGivenValueAndReverseToZero()
    {
        AnimationController controller(40ms);
        QSignalSpy spy(&controller, &AnimationController::valueChanged);
        const Outcome up = track(controller.forward(0.25), this);
        clock->step(40ms);
        QCOMPARE(*up, std::optional<bool>(true));
        QCOMPARE(spy.first().first().toDouble(), 0.25);
        const Outcome down = track(controller.reverse(), this);
        clock->step(50ms);
        QCOMPARE(*down, std::optional<bool>(true));
        QCOMPARE(controller.value(), 0.0);
    }

    // Already at the bound, or no duration at all: the run is over at once and reached.
    void runWithNothingToAnimateReachesAtOnce()
    {
        AnimationController controller(0ms);
        QVERIFY(QCoro::waitFor(controller.forward()));
        QCOMPARE(controller.value(), 1.0);

        AnimationController atTop(500ms);
        atTop.setValue(1.0);
        const Outcome run = track(atTop.forward(), this);
        QCOMPARE(*run, std::optional<bool>(true)); // no frame needed
    }

    void stopEndsTheRunShortAndKeepsTheValue()
    {
        AnimationController controller(400ms);
        const Outcome run = track(controller.forward(), this);
        clock->step(100ms);
        controller.stop();
        QCOMPARE(*run, std::optional<bool>(false));
        const double stoppedAt = controller.value();
        QVERIFY(stoppedAt > 0.0 && stoppedAt < 1.0);
        QVERIFY(!controller.isAnimating());
        QSignalSpy spy(&controller, &AnimationController::valueChanged);
        clock->step(200ms);
        QCOMPARE(spy.size(), 0);
        QCOMPARE(controller.value(), stoppedAt);

        controller.reset();
        QCOMPARE(controller.value(), 0.0);
    }

    void newerRunOvertakesTheWaitingOne()
    {
        AnimationController controller(200ms);
        const Outcome first = track(controller.forward(), this);
        clock->step(50ms);
        const double reached = controller.value();
        QVERIFY2(reached > 0.2 && reached < 0.3, qPrintable(QString::number(reached)));
        const Outcome second = track(controller.reverse(), this);
        QCOMPARE(*first, std::optional<bool>(false));
        QVERIFY(!second->has_value());
        // Back from where the first run stood, at the same pace.
        clock->step(40ms);
        QVERIFY(!second->has_value());
        clock->step(20ms);
        QCOMPARE(*second, std::optional<bool>(true));
        QCOMPARE(controller.value(), 0.0);
    }

    void setValueStopsTheRun()
    {
        AnimationController controller(300ms);
        const Outcome run = track(controller.forward(), this);
        controller.setValue(0.7);
        QCOMPARE(*run, std::optional<bool>(false));
        QCOMPARE(controller.value(), 0.7);
        QVERIFY(!controller.isAnimating());
    }

    // From the current value up to 1, then down to 0 and up again, until stopped.
    void repeatReversesFromTheCurrentValue()
    {
        AnimationController controller(120ms);
        controller.setValue(0.6);
        QList<double> values;
        connect(&controller, &AnimationController::valueChanged, this, [&](double v) { values.append(v); });
        controller.repeat(true);
        QVERIFY(controller.isAnimating());
        // Up from 0.6 in 48 ms, down in 120 ms, half-way up again in 60 ms.
        clock->step(48ms + 120ms + 60ms, 4ms);
        QVERIFY(values.contains(1.0) && values.contains(0.0));
        QVERIFY(values.lastIndexOf(0.0) > values.indexOf(1.0));
        QVERIFY(values.first() > 0.6);
        QVERIFY2(qAbs(values.last() - 0.5) < 0.1, qPrintable(QString::number(values.last())));
        controller.stop();
        const double stoppedAt = controller.value();
        clock->step(100ms);
        QCOMPARE(controller.value(), stoppedAt);
        QVERIFY(!controller.isAnimating());
    }

    void destroyedControllerReleasesItsWaiters()
    {
        auto *controller = new AnimationController(400ms);
        const Outcome run = track(controller->forward(), this);
        delete controller;
        QCOMPARE(*run, std::optional<bool>(false));
    }
};

BLORP_GUI_TEST_MAIN(TestAnimationController)
#include "tst_animation_controller.moc"
