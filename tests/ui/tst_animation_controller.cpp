#include "test_env.h"
#include "ui/board/animation_controller.h"

#include <QElapsedTimer>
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

class TestAnimationController : public QObject
{
    Q_OBJECT

private slots:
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
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        QTest::newRow("full leg") << 0.0 << 380 << 1500;
        QTest::newRow("half leg") << 0.5 << 180 << 399;
    }
    void legTakesItsShareOfTheDuration()
    {
        QFETCH(double, from);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        AnimationController controller(400ms);
        controller.setValue(from);
        QList<double> values;
        connect(&controller, &AnimationController::valueChanged, this, [&](double v) { values.append(v); });

        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(controller.forward()));
        const qint64 elapsed = clock.elapsed();

        QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(controller.value(), 1.0);
        QVERIFY(!controller.isAnimating());
        QVERIFY2(values.size() >= 5, "expected a value per frame");
        QCOMPARE(values.last(), 1.0);
        for (qsizetype i = 1; i < values.size(); ++i)
            QVERIFY(values[i] > values[i - 1] && values[i] >= from);
    }

    void forwardFromGivenValueAndReverseToZero()
    {
        AnimationController controller(40ms);
        QSignalSpy spy(&controller, &AnimationController::valueChanged);
        QVERIFY(QCoro::waitFor(controller.forward(0.25)));
        QCOMPARE(spy.first().first().toDouble(), 0.25);
        QVERIFY(QCoro::waitFor(controller.reverse()));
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
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(atTop.forward()));
        QVERIFY(clock.elapsed() < 400);
    }

    void stopEndsTheRunShortAndKeepsTheValue()
    {
        AnimationController controller(400ms);
        const Outcome run = track(controller.forward(), this);
        QTRY_VERIFY(controller.value() > 0.1);
        controller.stop();
        QCOMPARE(*run, std::optional<bool>(false));
        const double stoppedAt = controller.value();
        QVERIFY(stoppedAt > 0.0 && stoppedAt < 1.0);
        QVERIFY(!controller.isAnimating());
        QSignalSpy spy(&controller, &AnimationController::valueChanged);
        QTest::qWait(60);
        QCOMPARE(spy.size(), 0);
        QCOMPARE(controller.value(), stoppedAt);

        controller.reset();
        QCOMPARE(controller.value(), 0.0);
    }

    void newerRunOvertakesTheWaitingOne()
    {
        AnimationController controller(200ms);
        const Outcome first = track(controller.forward(), this);
        QTRY_VERIFY(controller.value() > 0.05);
        const Outcome second = track(controller.reverse(), this);
        QCOMPARE(*first, std::optional<bool>(false));
        QVERIFY(!second->has_value());
        QTRY_COMPARE(*second, std::optional<bool>(true));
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
        QTRY_VERIFY(values.contains(1.0) && values.contains(0.0) && values.last() > 0.3
            && values.lastIndexOf(0.0) > values.indexOf(1.0));
        QVERIFY(values.first() > 0.6);
        controller.stop();
        const double stoppedAt = controller.value();
        QTest::qWait(50);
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
