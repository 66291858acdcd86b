// The mixer on its own: what it sums, how it fades, what each output gets, and its clock. The
// test renders the mix itself, block by block, as an output's callback would.

#include "core/audio/mix/mix_tap.h"
#include "core/audio/mix/mixer.h"
#include "test_env.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>

using namespace blorp;

namespace {

MixSound constant(int channels, std::int64_t frames, std::vector<float> frame)
{
    MixSound sound;
    sound.channels = channels;
    for (std::int64_t f = 0; f < frames; ++f)
        for (float value : frame)
            sound.samples.push_back(MixSound::toSample(value));
    return sound;
}

MixSound sine(std::int64_t frames, double frequency = 1000.0, double amplitude = 0.5)
{
    MixSound sound;
    sound.channels = 1;
    for (std::int64_t f = 0; f < frames; ++f)
        sound.samples.push_back(
            MixSound::toSample(float(amplitude * std::sin(2 * M_PI * frequency * double(f) / Mixer::rate))));
    return sound;
}

// Renders `frames` and returns them, interleaved stereo.
std::vector<float> render(Mixer &mixer, int frames)
{
    std::vector<float> out(std::size_t(frames) * Mixer::channels, 99.0f);
    mixer.render(out.data(), frames);
    return out;
}

std::vector<Mixer::Event> events(Mixer &mixer)
{
    std::vector<Mixer::Event> all;
    while (auto event = mixer.nextEvent())
        all.push_back(*event);
    return all;
}

} // namespace

class TestMixer : public QObject
{
    Q_OBJECT

private slots:
    void silenceWhenNothingPlays()
    {
        Mixer mixer;
        const auto out = render(mixer, 512);
        QVERIFY(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
        QCOMPARE(mixer.framesMixed(), 512);
    }

    void sumsVoices_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<std::vector<float>>("first");
        QTest::addColumn<std::vector<float>>("second");
        QTest::addColumn<float>("left");
        QTest::addColumn<float>("right");
        QTest::newRow("mono on both sides")
            << 1 << std::vector<float>{0.25f} << std::vector<float>{0.125f} << 0.375f << 0.375f;
        QTest::newRow("stereo kept apart")
            << 2 << std::vector<float>{0.5f, -0.25f} << std::vector<float>{0.25f, 0.5f} << 0.75f << 0.25f;
        QTest::newRow("a loud sum is clamped, not wrapped")
            << 2 << std::vector<float>{0.8f, -0.8f} << std::vector<float>{0.8f, -0.8f} << 1.0f << -1.0f;
    }
    void sumsVoices()
    {
        QFETCH(int, channels);
        QFETCH(std::vector<float>, first);
        QFETCH(std::vector<float>, second);
        QFETCH(float, left);
        QFETCH(float, right);
        Mixer mixer;
        const MixSound a = constant(channels, 1000, first);
        const MixSound b = constant(channels, 1000, second);
        QVERIFY(mixer.play(1, &a));
        QVERIFY(mixer.play(2, &b));
        const auto out = render(mixer, 256);
        for (int f = 0; f < 256; ++f) {
            QCOMPARE(out[std::size_t(f) * 2], left);
            QCOMPARE(out[std::size_t(f) * 2 + 1], right);
        }
    }

    // A voice plays its sound once, to the frame, and says when it started and ended on the
    // mix's clock.
    void voicePlaysOnceAndReportsItsSpan()
    {
        Mixer mixer;
        render(mixer, 100);
        const MixSound sound = constant(1, 1000, {0.5f});
        QVERIFY(mixer.play(7, &sound));
        std::vector<float> all;
        for (int i = 0; i < 5; ++i) {
            const auto out = render(mixer, 300);
            all.insert(all.end(), out.begin(), out.end());
        }
        const auto loud = std::count_if(all.begin(), all.end(), [](float x) { return x == 0.5f; });
        QCOMPARE(loud, 2000); // 1000 frames, both sides
        QCOMPARE(all[0], 0.5f);
        QCOMPARE(all[2000], 0.0f);
        const auto seen = events(mixer);
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(seen[0].kind, Mixer::Event::Started);
        QCOMPARE(seen[0].voice, 7u);
        QCOMPARE(seen[0].at, 100);
        QCOMPARE(seen[1].kind, Mixer::Event::Ended);
        QCOMPARE(seen[1].at, 1100);
        QCOMPARE(mixer.voicesSounding(), 0);
    }

    // A cut voice is turned down over a few milliseconds, never dropped mid-wave: no step in
    // the output is bigger than the sine itself can make.
    void stopFadesWithoutAClick()
    {
        Mixer mixer;
        const MixSound sound = sine(48000, 1000.0, 0.8);
        QVERIFY(mixer.play(1, &sound));
        std::vector<float> all = render(mixer, 1001);
        QVERIFY(mixer.stop(1));
        const auto after = render(mixer, 1000);
        all.insert(all.end(), after.begin(), after.end());
        const double maxStep = 0.8 * 2 * M_PI * 1000.0 / Mixer::rate * 1.05;
        for (std::size_t i = 2; i < all.size(); i += 2)
            QVERIFY2(std::abs(all[i] - all[i - 2]) <= maxStep,
                qPrintable(QStringLiteral("step of %1 at frame %2").arg(all[i] - all[i - 2]).arg(i / 2)));
        // Silent once the fade is done, and said to have ended.
        const std::size_t fadeEnd = (1001 + Mixer::fadeFrames) * 2;
        QVERIFY(std::all_of(all.begin() + long(fadeEnd), all.end(), [](float x) { return x == 0.0f; }));
        QVERIFY(std::abs(all[1001 * 2 + 10]) > 0.0f || std::abs(all[1001 * 2 + 20]) > 0.0f);
        const auto seen = events(mixer);
        QCOMPARE(seen.back().kind, Mixer::Event::Ended);
    }

    void outputGainRampsToItsValue_data()
    {
        QTest::addColumn<float>("gain");
        QTest::newRow("half") << 0.5f;
        QTest::newRow("muted") << 0.0f;
        QTest::newRow("above full is full") << 3.0f;
    }
    void outputGainRampsToItsValue()
    {
        QFETCH(float, gain);
        Mixer mixer;
        const MixSound sound = constant(1, 48000, {0.5f});
        QVERIFY(mixer.play(1, &sound));
        render(mixer, 256);
        mixer.setOutputGain(gain);
        const auto ramp = render(mixer, 256);
        // On the way, never beyond either end.
        const float expected = 0.5f * std::min(gain, 1.0f);
        for (float x : ramp)
            QVERIFY(x >= std::min(expected, 0.5f) - 1e-6f && x <= std::max(expected, 0.5f) + 1e-6f);
        const auto steady = render(mixer, 256);
        for (float x : steady)
            QVERIFY2(std::abs(x - expected) < 1e-6f, qPrintable(QString::number(x)));
    }

    // A tap hears the same mix with its own gain, whatever the main output's gain; a tap that
    // is not read does not hold the mix up, and a removed one hears nothing more.
    void tapsHaveGainsOfTheirOwn()
    {
        Mixer mixer;
        auto tap = std::make_shared<MixTap>();
        tap->setGain(0.25f);
        QVERIFY(mixer.addTap(tap));
        mixer.setOutputGain(0.5f);
        const MixSound sound = constant(2, 48000, {0.75f, -0.375f});
        QVERIFY(mixer.play(1, &sound));
        render(mixer, 512);
        std::vector<float> first(512 * 2);
        tap->read(first.data(), 512); // the consumer's own ramp from 1 to 0.25
        const auto main = render(mixer, 256);
        QCOMPARE(main[0], 0.375f);
        std::vector<float> heard(256 * 2);
        QCOMPARE(tap->read(heard.data(), 256), std::size_t(256));
        for (int f = 0; f < 256; ++f) {
            QVERIFY(std::abs(heard[std::size_t(f) * 2] - 0.1875f) < 1e-6f);
            QVERIFY(std::abs(heard[std::size_t(f) * 2 + 1] + 0.09375f) < 1e-6f);
        }
        // Nothing more arrived: silence, and it says so.
        QCOMPARE(tap->read(heard.data(), 256), std::size_t(0));
        QVERIFY(std::all_of(heard.begin(), heard.end(), [](float x) { return x == 0.0f; }));

        mixer.removeTap(tap.get());
        render(mixer, 256);
        QCOMPARE(tap->available(), std::size_t(0));
    }

    // A voice for the speakers only (a preview) is heard on the main output and never in a
    // tap (the microphone for calls), while a voice beside it goes to both; it fades as any.
    void speakersOnlyVoicesStayOutOfTheTaps()
    {
        Mixer mixer;
        auto tap = std::make_shared<MixTap>();
        QVERIFY(mixer.addTap(tap));
        const MixSound preview = constant(2, 48000, {0.5f, 0.5f});
        const MixSound clip = constant(2, 48000, {0.125f, -0.125f});
        QVERIFY(mixer.play(1, &preview, true));
        auto main = render(mixer, 256);
        std::vector<float> heard(256 * 2, 99.0f);
        tap->read(heard.data(), 256);
        QCOMPARE(main[0], 0.5f);
        QVERIFY(std::all_of(heard.begin(), heard.end(), [](float x) { return x == 0.0f; }));

        QVERIFY(mixer.play(2, &clip));
        main = render(mixer, 256);
        tap->read(heard.data(), 256);
        QCOMPARE(main[0], 0.625f); // both on the speakers
        QCOMPARE(main[1], 0.375f);
        QCOMPARE(heard[0], 0.125f); // the clip alone in the call
        QCOMPARE(heard[1], -0.125f);

        // Stopped, the preview fades out on the speakers and the call never hears it.
        QVERIFY(mixer.stop(1));
        QVERIFY(mixer.stop(2));
        render(mixer, 512);
        tap->read(heard.data(), 256);
        QVERIFY(std::all_of(heard.begin(), heard.end(), [](float x) { return std::abs(x) <= 0.125f; }));
        QCOMPARE(mixer.voicesSounding(), 0);
    }

    void tapCatchesUpInsteadOfLagging()
    {
        Mixer mixer;
        auto tap = std::make_shared<MixTap>();
        QVERIFY(mixer.addTap(tap));
        const MixSound sound = constant(1, 480000, {0.5f});
        QVERIFY(mixer.play(1, &sound));
        for (int i = 0; i < 20; ++i)
            render(mixer, 256); // the consumer was away for 5120 frames
        std::vector<float> block(256 * 2);
        tap->read(block.data(), 256);
        QVERIFY2(tap->available() <= 1024, qPrintable(QString::number(tap->available())));
    }

    // Far more voices than slots: every play still starts (the oldest gives way), and the
    // mix never goes beyond full scale.
    void morePlaysThanSlotsAllStart()
    {
        Mixer mixer;
        const MixSound sound = constant(1, 48000, {0.1f});
        for (Mixer::VoiceId v = 1; v <= 200; ++v) {
            QVERIFY(mixer.play(v, &sound));
            const auto out = render(mixer, 64);
            QVERIFY(std::all_of(out.begin(), out.end(), [](float x) { return std::abs(x) <= 1.0f; }));
        }
        std::set<Mixer::VoiceId> started;
        for (const auto &event : events(mixer))
            if (event.kind == Mixer::Event::Started)
                started.insert(event.voice);
        QCOMPARE(started.size(), std::size_t(200));
        QCOMPARE(mixer.voicesSounding(), Mixer::maxVoices);
    }

    // Two threads trigger 1,000 plays and stops between them while a third renders, as an
    // output's callback would: every trigger starts, nothing is lost or torn, and the
    // sanitizer builds see no race.
    void aThousandTriggersFromTwoThreads()
    {
        Mixer mixer;
        const MixSound sound = sine(4800);
        std::atomic<bool> rendering{true};
        std::atomic<std::int64_t> bad{0};
        std::thread output([&] {
            std::vector<float> block(256 * Mixer::channels);
            while (rendering.load()) {
                mixer.render(block.data(), 256);
                for (float x : block)
                    bad += !std::isfinite(x) || std::abs(x) > 1.0f;
                std::this_thread::yield();
            }
        });
        std::atomic<int> refused{0};
        const auto trigger = [&](Mixer::VoiceId first) {
            for (Mixer::VoiceId v = first; v < first + 500; ++v) {
                while (!mixer.play(v, &sound))
                    std::this_thread::yield(); // full: the renderer empties it
                if (v % 3 == 0 && !mixer.stop(v))
                    ++refused;
            }
        };
        std::thread a(trigger, 1);
        std::thread b(trigger, 1001);
        a.join();
        b.join();
        QTRY_VERIFY_WITH_TIMEOUT(!mixer.commandsPending(), 10000);
        const std::int64_t mark = mixer.framesMixed();
        QTRY_VERIFY_WITH_TIMEOUT(mixer.framesMixed() > mark, 10000); // one more whole block
        rendering = false;
        output.join();

        std::set<Mixer::VoiceId> started;
        for (const auto &event : events(mixer))
            if (event.kind == Mixer::Event::Started)
                started.insert(event.voice);
        QCOMPARE(started.size(), std::size_t(1000));
        QCOMPARE(*started.begin(), 1u);
        QCOMPARE(*started.rbegin(), 1500u);
        QCOMPARE(bad.load(), 0);
        QCOMPARE(refused.load(), 0);
    }
};

BLORP_TEST_MAIN(TestMixer)
#include "tst_mixer.moc"
