// The clips' way into the call: a tap of a real mixer, read as the call microphone's real-time
// callback reads it, with the mix and the call taking turns in the orders two clocks (or one
// graph with no fixed order) give them.

#include "core/audio/mix/mix_tap_feed.h"
#include "core/audio/mix/mixer.h"
#include "test_env.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace blorp;

namespace {

constexpr int block = 256;

// Left 0.4, right 0.2: 0.3 once folded to mono.
MixSound stereoConstant(std::int64_t frames)
{
    MixSound sound;
    sound.channels = 2;
    for (std::int64_t f = 0; f < frames; ++f)
        sound.samples.insert(sound.samples.end(), {MixSound::toSample(0.4f), MixSound::toSample(0.2f)});
    return sound;
}

// One cycle of the call's callback: what it added to a block of silence.
std::vector<float> callBlock(MixTapFeed &feed)
{
    std::vector<float> out(block, 0.0f);
    feed.render(out.data(), out.size());
    return out;
}

void mixBlock(Mixer &mixer)
{
    std::vector<float> out(std::size_t(block) * Mixer::channels);
    mixer.render(out.data(), block);
}

bool whole(const std::vector<float> &out, float level)
{
    return std::all_of(out.begin(), out.end(), [level](float x) { return std::abs(x - level) < 1e-5f; });
}

} // namespace

class TestMixTapFeed : public QObject
{
    Q_OBJECT

private slots:
    void carriesTheMixInMonoAtTheCallVolume_data()
    {
        QTest::addColumn<QString>("order"); // per cycle: m = the mix renders, c = the call reads
        QTest::addColumn<float>("gain");
        QTest::addColumn<int>("underruns");
        QTest::addColumn<int>("cushion");
        QTest::newRow("mix first") << QStringLiteral("mc") << 1.0f << 0 << 0;
        QTest::newRow("call first") << QStringLiteral("cm") << 1.0f << 0 << 0;
        QTest::newRow("half volume") << QStringLiteral("mc") << 0.5f << 0 << 0;
        // The order flips every cycle: the call runs dry once, then holds back one block.
        QTest::newRow("alternating") << QStringLiteral("mc|cm") << 1.0f << 1 << block;
    }

    void carriesTheMixInMonoAtTheCallVolume()
    {
        QFETCH(QString, order);
        QFETCH(float, gain);
        QFETCH(int, underruns);
        QFETCH(int, cushion);
        Mixer mixer;
        MixTapFeed feed(mixer);
        feed.setGain(gain);
        const MixSound sound = stereoConstant(Mixer::rate * 10);
        QVERIFY(mixer.play(1, &sound));

        const QStringList cycles = order.split('|');
        std::vector<std::vector<float>> heard;
        for (int cycle = 0; cycle < 60; ++cycle) {
            for (const QChar step : cycles.at(cycle % cycles.size())) {
                if (step == 'm')
                    mixBlock(mixer);
                else
                    heard.push_back(callBlock(feed));
            }
        }
        QCOMPARE(int(feed.underruns()), underruns);
        QCOMPARE(int(feed.cushion()), cushion);
        // Once it has settled, every block of the call carries the mix whole: the first call's
        // volume ramp, a first block the mix had not reached yet and the one that ran dry are
        // all behind it.
        for (std::size_t i = 5; i < heard.size(); ++i)
            QVERIFY2(whole(heard[i], 0.3f * gain),
                qPrintable(QStringLiteral("block %1: %2").arg(i).arg(heard[i][0])));
    }

    // The output rests when nothing plays, so the mix stops coming: that is not the call being
    // early, and the next clip is not held back for it.
    void aMixThatStopsIsNotALateOne()
    {
        Mixer mixer;
        MixTapFeed feed(mixer);
        const MixSound sound = stereoConstant(block * 4);
        QVERIFY(mixer.play(1, &sound));
        for (int cycle = 0; cycle < 8; ++cycle) {
            mixBlock(mixer);
            callBlock(feed);
        }
        for (int cycle = 0; cycle < 10; ++cycle)
            QVERIFY(whole(callBlock(feed), 0.0f));
        QVERIFY(mixer.play(2, &sound));
        mixBlock(mixer);
        QVERIFY(whole(callBlock(feed), 0.3f));
        QCOMPARE(int(feed.underruns()), 0);
        QCOMPARE(int(feed.cushion()), 0);
    }

    // Learnt from a few late blocks, the cushion goes again once the mix keeps time: a block
    // off per second read whole, so later clips reach the call without that delay.
    void theCushionShrinksOnceTheMixKeepsTime()
    {
        Mixer mixer;
        MixTapFeed feed(mixer);
        const MixSound sound = stereoConstant(Mixer::rate * 10);
        QVERIFY(mixer.play(1, &sound));
        // The order flips: the call runs dry once and learns to hold back a block.
        for (int cycle = 0; cycle < 10; ++cycle) {
            if (cycle % 2 == 0)
                mixBlock(mixer), callBlock(feed);
            else
                callBlock(feed), mixBlock(mixer);
        }
        QCOMPARE(feed.cushion(), std::size_t(block));
        const std::size_t learnt = feed.cushion();
        // A second and a bit of the mix on time.
        for (int cycle = 0; cycle < Mixer::rate / block + 2; ++cycle) {
            mixBlock(mixer);
            QVERIFY(whole(callBlock(feed), 0.3f));
        }
        QCOMPARE(feed.cushion(), learnt - block);
    }

    // However often it runs dry, the cushion stays within what the tap keeps before skipping.
    void theCushionIsBounded()
    {
        Mixer mixer;
        MixTapFeed feed(mixer);
        const MixSound sound = stereoConstant(Mixer::rate * 10);
        QVERIFY(mixer.play(1, &sound));
        // The mix comes in bursts: four blocks, then a pause of four calls.
        for (int cycle = 0; cycle < 40; ++cycle) {
            for (int i = 0; i < 4; ++i)
                mixBlock(mixer);
            for (int i = 0; i < 4; ++i)
                callBlock(feed);
            callBlock(feed);
        }
        QCOMPARE_LE(feed.cushion(), MixTapFeed::maxCushion);
        QCOMPARE_GT(feed.underruns(), std::size_t(0));
    }
};

BLORP_TEST_MAIN(TestMixTapFeed)

#include "tst_mix_tap_feed.moc"
