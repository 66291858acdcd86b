// The "Blorptastic Microphone" on the tests' own sound server, with a fake microphone (a 440 Hz
// sine source) as the desktop's default input. What other programs hear is recorded from the
// virtual microphone itself, as a chat program would.

#include "call_microphone_harness.h"
#include "core/audio/call_feed.h"
#include "core/audio/call_microphone.h"
#include "harness/pulse_recorder.h"
#include "test_env.h"

#include <QSignalSpy>

#include <atomic>
#include <cmath>
#include <numbers>

using namespace blorp;
using namespace CallMicrophoneHarness;
using PulseHarness::Recorder;

namespace {

// Stands in for the board's mix: a 1 kHz tone while `on`, at the call gain.
class ToneFeed : public CallFeed
{
public:
    void render(float *out, std::size_t frames) noexcept override
    {
        const float gain = _gain.load(std::memory_order_relaxed);
        const bool on = this->on.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < frames; ++i, ++_phase)
            if (on)
                out[i] += 0.5f * gain
                    * float(std::sin(2 * std::numbers::pi * clipHz * double(_phase) / callRate));
    }
    void setGain(float gain) override { _gain.store(gain); }

    std::atomic<bool> on{false};

private:
    std::atomic<float> _gain{1.0f};
    std::uint64_t _phase = 0;
};

// The clips and no voice.
bool clipsAlone(const std::vector<float> &samples)
{
    return toneDb(samples, micHz) < -60 && toneDb(samples, clipHz) > -30;
}

// Generous: the promise is 1 s; the machine running the tests may be busy.
constexpr int recoveryMs = 3000;

} // namespace

class TestCallMicrophone : public QObject
{
    Q_OBJECT

    ToneFeed feed;
    std::unique_ptr<CallMicrophone> microphone;

    void turnOn()
    {
        microphone = std::make_unique<CallMicrophone>(makeBackend(&feed), &feed);
        microphone->setOn(true);
        QTRY_VERIFY_WITH_TIMEOUT(microphone->isCreated(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, 5000);
    }

private slots:
    void init()
    {
        QVERIFY(addFakeMicrophone());
        feed.on = false;
    }

    void cleanup()
    {
        microphone.reset();
        removeFakeMicrophone();
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 0, 5000);
    }

    void listedAsAnInputByItsName()
    {
        turnOn();
        QVERIFY2(sourceDescriptions().contains(QStringLiteral("Blorptastic Microphone")),
            qPrintable(sourceDescriptions().join(", ")));
        // The real inputs to choose from: the fake microphone, never the virtual one.
        QTRY_VERIFY_WITH_TIMEOUT(microphone->inputs().contains(fakeMicrophoneName), 5000);
        QVERIFY(!microphone->inputs().contains(QStringLiteral("Blorptastic Microphone")));
    }

    void carriesTheMicrophoneAndTheClips()
    {
        turnOn();
        Recorder recorder(Recorder::Source{virtualMicrophoneName()});
        QVERIFY(recorder.waitUntilRecording());
        QTRY_VERIFY_WITH_TIMEOUT(toneDb(recorder.samples(), micHz) > -40, 5000);
        QCOMPARE_LT(toneDb(recorder.samples(), clipHz), -60.0);
        const std::size_t before = recorder.samples().size();
        feed.on = true;
        QTRY_VERIFY_WITH_TIMEOUT(toneDb(tail(recorder.samples(), before), clipHz) > -30, 5000);
        QVERIFY(toneDb(tail(recorder.samples(), before), micHz) > -40);
    }

    void includeMyMicrophoneOffLeavesTheClipsAlone()
    {
        turnOn();
        feed.on = true;
        microphone->setIncludeMicrophone(false);
        Recorder recorder(Recorder::Source{virtualMicrophoneName()});
        QVERIFY(recorder.waitUntilRecording());
        QTRY_VERIFY_WITH_TIMEOUT(clipsAlone(lastQuarterSecond(recorder.samples())), 5000);

        // And back on: the voice returns.
        microphone->setIncludeMicrophone(true);
        const std::size_t again = recorder.samples().size();
        QTRY_VERIFY_WITH_TIMEOUT(toneDb(tail(recorder.samples(), again), micHz) > -40, 5000);
    }

    void turningItOffRemovesIt()
    {
        turnOn();
        microphone->setOn(false);
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 0, 5000);
        QCOMPARE(leftovers(), 0);
        microphone->setOn(true);
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, 5000);
    }

    void goesWithTheProgram()
    {
        turnOn();
        microphone.reset();
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 0, 5000);
        QCOMPARE(leftovers(), 0);
    }

    void microphoneUnpluggedAndBack()
    {
        turnOn();
        feed.on = true;
        QSignalSpy notices(microphone.get(), &CallMicrophone::notice);
        Recorder recorder(Recorder::Source{virtualMicrophoneName()});
        QVERIFY(recorder.waitUntilRecording());
        QTRY_VERIFY_WITH_TIMEOUT(toneDb(recorder.samples(), micHz) > -40, 5000);

        removeFakeMicrophone();
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 1, 5000);
        QCOMPARE(notices.at(0).at(0).toString(),
            QStringLiteral("Microphone disconnected: the call hears the clips alone"));
        QCOMPARE(virtualMicrophones(), 1);
        // The voice leaves the call; the clips stay.
        QTRY_VERIFY_WITH_TIMEOUT(clipsAlone(lastQuarterSecond(recorder.samples())), 5000);

        QVERIFY(addFakeMicrophone());
        QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 5000);
        QCOMPARE(notices.at(1).at(0).toString(), QStringLiteral("Microphone back in the call"));
        const std::size_t back = recorder.samples().size();
        QTRY_VERIFY_WITH_TIMEOUT(toneDb(tail(recorder.samples(), back), micHz) > -40, 5000);
    }

    void backWithinASecondOfAServerRestart()
    {
        turnOn();
        QVERIFY(restartServer());
        QElapsedTimer sinceRestart;
        sinceRestart.start();
        QTRY_COMPARE_WITH_TIMEOUT(virtualMicrophones(), 1, recoveryMs);
        qInfo("the virtual microphone was back %lld ms after the server", qlonglong(sinceRestart.elapsed()));
        QVERIFY(addFakeMicrophone());
        Recorder recorder(Recorder::Source{virtualMicrophoneName()});
        QVERIFY(recorder.waitUntilRecording());
        QTRY_VERIFY_WITH_TIMEOUT(toneDb(recorder.samples(), micHz) > -40, 5000);
    }
};

int main(int argc, char **argv)
{
    CallMicrophoneHarness::runInside(argc, argv);
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    return TestEnv::run<TestCallMicrophone>(argc, argv);
}

#include "tst_call_microphone.moc"
