#include "audio_fixtures.h"
#include "core/audio/audio_outputs.h"
#include "core/audio/engine/audio_decoder.h"
#include "core/audio/engine/audio_resampler.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/engine/sound_bank.h"
#include "core/audio/mix/mixer.h"
#include "fake_sound_server.h"
#include "test_env.h"

#include <QCoro/QCoroTask>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QtEndian>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

using namespace blorp;

using namespace std::chrono;
using namespace AudioFixtures;

Q_DECLARE_METATYPE(std::vector<float>)

namespace {

// The same frames in every encoding: a ramp across the whole range, with both ends.
std::vector<float> ramp(int frames, int channels)
{
    std::vector<float> samples;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples.push_back((c % 2 ? -1.0f : 1.0f) * (-1.0f + 2.0f * float(f) / float(frames - 1)));
    return samples;
}

std::vector<float> constantFrames(int frames, const std::vector<float> &frame)
{
    std::vector<float> samples;
    for (int f = 0; f < frames; ++f)
        samples.insert(samples.end(), frame.begin(), frame.end());
    return samples;
}

// An engine that only reports output changes, from a thread of its own and as fast as it can,
// the way the real one's watcher calls a copy of its listener.
class ReportingEngine final : public AudioEngine
{
public:
    ~ReportingEngine() override { stopReporting(); }
    void startReporting()
    {
        _reporter = std::thread([this] {
            while (!_stop) {
                OutputListener copy;
                {
                    std::lock_guard lock(_mutex);
                    copy = _listener;
                }
                if (copy)
                    copy({QStringLiteral("Headset"), QStringLiteral("Speakers")});
            }
        });
    }
    void stopReporting()
    {
        _stop = true;
        if (_reporter.joinable())
            _reporter.join();
    }

    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<Source> load(QString, QByteArray) override { co_return Source(1); }
    QCoro::Task<Voice> play(Source) override { co_return Voice(1); }
    void stop(Voice) override { }
    std::chrono::microseconds length(Source) const override { return {}; }
    std::chrono::microseconds position(Voice) override { return {}; }
    bool isValid(Voice) override { return false; }
    QStringList outputs() override { return {}; }
    void chooseOutput(const QString &) override { }
    void setVolume(float) override { }
    OutputStatus outputStatus() const override { return {}; }
    void setOutputListener(OutputListener listener) override
    {
        std::lock_guard lock(_mutex);
        _listener = std::move(listener);
    }

private:
    std::mutex _mutex;
    OutputListener _listener;
    std::atomic<bool> _stop{false};
    std::thread _reporter;
};

} // namespace

class TestAudioEngine : public QObject
{
    Q_OBJECT

    std::unique_ptr<MixerEngine> engine;

    AudioEngine::Source load(const QByteArray &bytes)
    {
        return await(engine->load(QStringLiteral("assets/fixture.wav"), bytes));
    }

private slots:
    void initTestCase()
    {
        engine = std::make_unique<MixerEngine>(nullptr);
        await(engine->start());
        QVERIFY(engine->isSilent());
        await(engine->start()); // a second start is harmless
    }

    void cleanupTestCase() { engine.reset(); }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<std::vector<float>>("expected");
        QTest::addColumn<double>("tolerance");

        const std::vector<float> mono = ramp(257, 1);
        const std::vector<float> stereo = ramp(257, 2);
        QTest::newRow("wav 8-bit unsigned")
            << wav(mono, 1, 8000, Encoding::U8) << 8000 << 1 << mono << 1.0 / 120;
        QTest::newRow("wav 16-bit") << wav(mono, 1, 44100, Encoding::S16) << 44100 << 1 << mono << 2e-4;
        QTest::newRow("wav 24-bit stereo")
            << wav(stereo, 2, 48000, Encoding::S24) << 48000 << 2 << stereo << 2e-4;
        QTest::newRow("wav 32-bit") << wav(mono, 1, 22050, Encoding::S32) << 22050 << 1 << mono << 2e-4;
        QTest::newRow("wav float stereo")
            << wav(stereo, 2, 96000, Encoding::Float) << 96000 << 2 << stereo << 2e-4;
        QTest::newRow("aiff 16-bit stereo")
            << encoded(stereo, 2, 44100, SF_FORMAT_AIFF | SF_FORMAT_PCM_16) << 44100 << 2 << stereo << 2e-4;
        QTest::newRow("flac 16-bit") << encoded(mono, 1, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 44100
                                     << 1 << mono << 2e-4;
        // Channels beyond the first two reach both sides at half weight, scaled so nothing clips.
        QTest::newRow("3 channels mixed down")
            << wav(constantFrames(100, {0.5f, 0.0f, 0.6f}), 3, 44100) << 44100 << 2
            << constantFrames(100, {0.8f / 1.5f, 0.3f / 1.5f}) << 2e-4;
        QTest::newRow("5.1 mixed down")
            << wav(constantFrames(100, {0.4f, -0.4f, 0.2f, 0.2f, 0.2f, 0.2f}), 6, 48000) << 48000 << 2
            << constantFrames(100, {0.8f / 3.0f, 0.0f}) << 2e-4;
        QTest::newRow("full-scale 6 channels do not clip")
            << wav(constantFrames(10, {1, 1, 1, 1, 1, 1}), 6, 48000) << 48000 << 2
            << constantFrames(10, {1.0f, 1.0f}) << 2e-4;
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(std::vector<float>, expected);
        QFETCH(double, tolerance);
        if (bytes.isEmpty())
            QSKIP("this libsndfile cannot write the format");

        const DecodedAudio audio = decodeAudio(bytes);
        QCOMPARE(audio.sampleRate, rate);
        QCOMPARE(audio.channels, channels);
        QCOMPARE(audio.samples.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const double got = audio.samples[i];
            QVERIFY2(std::abs(got - expected[i]) <= tolerance,
                qPrintable(QStringLiteral("sample %1: %2, expected %3").arg(i).arg(got).arg(expected[i])));
        }
        QCOMPARE(audio.duration(), microseconds(std::int64_t(expected.size() / channels) * 1'000'000 / rate));
    }

    void decodeMp3()
    {
        const std::vector<float> samples = tone(milliseconds(500), 44100);
        const QByteArray mp3 = encoded(samples, 1, 44100, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
        if (mp3.isEmpty())
            QSKIP("this libsndfile has no MP3 encoder");
        const DecodedAudio audio = decodeAudio(mp3);
        QCOMPARE(audio.sampleRate, 44100);
        QCOMPARE(audio.channels, 1);
        // Encoder delay and padding may add up to a few frames of 1152 samples.
        QVERIFY2(std::abs(audio.frames() - std::int64_t(samples.size())) <= 3 * 1152,
            qPrintable(QString::number(audio.frames())));
        double energy = 0;
        for (float s : audio.samples)
            energy += double(s) * s;
        const double rms = std::sqrt(energy / double(audio.samples.size()));
        QVERIFY2(rms > 0.25 && rms < 0.45, qPrintable(QString::number(rms))); // a 0.5 sine has 0.354
    }

    void decodeRejects_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = wav(ramp(100, 1), 1, 44100);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray(
            "this is not a sound at all, just some text of no length in particular");
        QTest::newRow("header cut short") << good.left(30);
        QTest::newRow("no audio frames") << wav({}, 1, 44100);
        QByteArray noRate = good;
        qToLittleEndian<quint32>(0, noRate.data() + 24);
        QTest::newRow("sample rate zero") << noRate;
    }
    void decodeRejects()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, decodeAudio(bytes));
    }

    void failingLoadNamesTheClip()
    {
        auto task = engine->load(QStringLiteral("assets/broken.wav"), QByteArray("RIFF....WAVEnonsense"));
        try {
            await(std::move(task));
            QFAIL("a broken file was loaded");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QLatin1String("assets/broken.wav: ")), e.what());
        }
    }

    void unstartedEngineRefusesWork()
    {
        MixerEngine idle(nullptr);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, await(idle.load(QStringLiteral("x"), toneWav(100ms))));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, await(idle.play(1)));
        QVERIFY(!idle.isValid(1));
        QCOMPARE(idle.position(1), 0us);
        idle.stop(1);
    }

    // A decode that was wanted (by a play, a length) but had not begun when the bank closed
    // never runs on the bank that is gone, and whoever waits for it hears that it will not come.
    void aClosedBankLeavesNoDecodeBehind()
    {
        // Every thread of the global pool busy, as on a loaded start-up.
        QSemaphore held;
        const int busy = QThreadPool::globalInstance()->maxThreadCount();
        for (int i = 0; i < busy; ++i)
            QThreadPool::globalInstance()->start([&held] { held.acquire(); });
        const auto release = qScopeGuard([&] {
            held.release(busy);
            QThreadPool::globalInstance()->waitForDone();
        });
        auto bank = std::make_unique<SoundBank>();
        std::size_t last = 0;
        for (int i = 0; i < 8; ++i)
            last = bank->add(QStringLiteral("assets/clip.wav"), toneWav(2s, 44100, 2));
        const QFuture<void> wanted = bank->want(bank->at(last));
        bank->close();
        QVERIFY(wanted.isFinished());
        bank.reset();
    }

    // A play waiting for its sound's decode when the engine goes ends with an error, without
    // touching the engine or the sound again.
    void engineGoneWhileAPlayWaits()
    {
        auto local = std::make_unique<MixerEngine>(nullptr);
        await(local->start());
        const AudioEngine::Source source
            = await(local->load(QStringLiteral("assets/long.wav"), toneWav(60s, 44100, 2)));
        QCoro::Task<AudioEngine::Voice> playing = local->play(source);
        QVERIFY2(!playing.isReady(), "the decode of a minute of sound was over at once");
        local.reset();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(std::move(playing)));
    }

    // The engine reports from its own thread, through a copy of the listener that may outlive
    // the AudioOutputs it calls: made and gone again and again while reports pour in, nothing
    // reaches one that is gone.
    void outputsGoneWhileTheEngineReports()
    {
        ReportingEngine reporting;
        reporting.startReporting();
        for (int i = 0; i < 200; ++i) {
            auto outputs = std::make_unique<AudioOutputs>(reporting);
            QCoreApplication::processEvents();
            outputs.reset();
        }
        reporting.stopReporting();
        QCoreApplication::processEvents();
    }

    void playUnknownSourceFails()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, await(engine->play(0)));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, await(engine->play(100000)));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, engine->length(100000));
    }

    void playAndStop_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("mono 16-bit 22.05 kHz") << toneWav(2s, 22050, 1);
        QTest::newRow("stereo 24-bit 48 kHz") << wav(tone(2s, 48000, 2), 2, 48000, Encoding::S24);
        QTest::newRow("6 channels") << wav(tone(2s, 44100, 6), 6, 44100);
    }
    void playAndStop()
    {
        QFETCH(QByteArray, bytes);
        const AudioEngine::Source source = await(engine->load(QStringLiteral("assets/tone.wav"), bytes));
        QCOMPARE(engine->length(source), 2s);

        const AudioEngine::Voice voice = await(engine->play(source));
        QVERIFY(engine->isValid(voice));
        QVERIFY(QTest::qWaitFor([&] { return engine->position(voice) >= 100ms; }, 5000));
        QVERIFY(engine->position(voice) < 2s);
        QVERIFY(engine->isValid(voice));

        engine->stop(voice);
        QVERIFY(!engine->isValid(voice));
        QCOMPARE(engine->position(voice), 0us);
        engine->stop(voice); // stopping twice is harmless
    }

    // Loading only queues the decode: a sound at the back of a long queue is wanted at once, and
    // every sound plays with its exact length, whichever comes first.
    void soundsPlayableAsSoonAsLoaded()
    {
        QList<AudioEngine::Source> sources;
        for (int i = 1; i <= 24; ++i)
            sources << load(toneWav(milliseconds(100 * i), 44100, 2));
        QCOMPARE(engine->length(sources.last()), 2400ms);
        const AudioEngine::Voice voice = await(engine->play(sources.at(11)));
        QVERIFY(engine->isValid(voice));
        engine->stop(voice);
        for (int i = 0; i < sources.size(); ++i)
            QCOMPARE(engine->length(sources.at(i)), milliseconds(100 * (i + 1)));
    }

    void voicesAreIndependentAndHandlesNeverReused()
    {
        const AudioEngine::Source source = load(toneWav(2s));
        const AudioEngine::Voice first = await(engine->play(source));
        const AudioEngine::Voice second = await(engine->play(source));
        QVERIFY(first != second);
        engine->stop(first);
        QVERIFY(!engine->isValid(first));
        QVERIFY(engine->isValid(second));
        const AudioEngine::Voice third = await(engine->play(source));
        QVERIFY(third != first && third != second);
        QVERIFY(!engine->isValid(first));
        engine->stop(second);
        engine->stop(third);
    }

    // Stopped voices fade out for a moment before their sources are freed; a burst of
    // retriggers (a held key, a script) must never run out of sources meanwhile.
    void rapidRetriggersNeverRunOutOfSources()
    {
        const AudioEngine::Source source = load(toneWav(2s));
        for (int i = 0; i < 600; ++i) {
            AudioEngine::Voice voice = 0;
            try {
                voice = await(engine->play(source));
            } catch (const std::exception &e) {
                QFAIL(
                    qPrintable(QStringLiteral("play %1 failed: %2").arg(i).arg(QString::fromUtf8(e.what()))));
            }
            engine->stop(voice);
        }
    }

    void voiceEndsByItself()
    {
        const AudioEngine::Source source = load(toneWav(300ms));
        QElapsedTimer clock;
        clock.start();
        const AudioEngine::Voice voice = await(engine->play(source));
        QVERIFY(QTest::qWaitFor([&] { return !engine->isValid(voice); }, 10000));
        // Real timing: the voice lasts about as long as the sound.
        QVERIFY2(clock.elapsed() >= 200, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(engine->position(voice), 0us);
    }

    // Nothing to play: the device pauses, so its mixer costs nothing; a play wakes it and plays
    // in real time from the start.
    void pausesWhenIdleAndWakesToPlay()
    {
        const AudioEngine::Source source = load(toneWav(400ms));
        QVERIFY(QTest::qWaitFor([&] { return engine->isIdle(); }, 5000));
        QElapsedTimer clock;
        clock.start();
        const AudioEngine::Voice voice = await(engine->play(source));
        QVERIFY(!engine->isIdle());
        QVERIFY(QTest::qWaitFor([&] { return engine->position(voice) >= 100ms; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return !engine->isValid(voice); }, 5000));
        QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
        // Not while a voice plays: only after it ended.
        const AudioEngine::Voice longer = await(engine->play(load(toneWav(1500ms))));
        // Past the idle delay since the play, with the voice still sounding.
        QVERIFY(QTest::qWaitFor([&] { return engine->position(longer) >= 1200ms; }, 5000));
        QVERIFY(engine->isValid(longer));
        QVERIFY(!engine->isIdle());
        // The rest begins a second after the voice ended, not a second after it began.
        QVERIFY(QTest::qWaitFor([&] { return !engine->isValid(longer); }, 5000));
        clock.restart();
        QVERIFY(QTest::qWaitFor([&] { return engine->isIdle(); }, 5000));
        QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
    }

    // Every sound is converted once to the mix's rate: as many frames as the same time takes at
    // 48 kHz, the pitch and level kept, the channels apart. The first row is the shape of the
    // longest built-in clip.
    void convertsToTheMixRate_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("seconds");
        QTest::newRow("62 s mono at 22.05 kHz") << 22050 << 1 << 62.0;
        QTest::newRow("stereo at 44.1 kHz") << 44100 << 2 << 1.0;
        QTest::newRow("mono at 8 kHz") << 8000 << 1 << 0.5;
        QTest::newRow("stereo at 96 kHz") << 96000 << 2 << 0.5;
        QTest::newRow("already at 48 kHz") << 48000 << 2 << 0.25;
    }
    void convertsToTheMixRate()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(double, seconds);
        constexpr double frequency = 440.0;
        constexpr double amplitude = 0.5;
        DecodedAudio audio;
        audio.sampleRate = rate;
        audio.channels = channels;
        const auto inFrames = std::int64_t(std::llround(seconds * rate));
        for (std::int64_t f = 0; f < inFrames; ++f) {
            const auto value
                = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(f) / rate));
            audio.samples.push_back(value);
            if (channels == 2)
                audio.samples.push_back(-value); // the right channel upside down
        }

        const MixSound sound = resampleForMix(audio);
        QCOMPARE(sound.channels, channels);
        const std::int64_t frames = std::int64_t(sound.samples.size()) / channels;
        QCOMPARE(frames, std::int64_t(std::llround(double(inFrames) * Mixer::rate / rate)));

        // Away from the ends, where the filter settles: the pitch by its rising zero crossings,
        // the level by its peak, and the right channel still the left's mirror.
        const std::int64_t from = Mixer::rate / 20;
        const std::int64_t to = frames - Mixer::rate / 20;
        int rising = 0;
        float peak = 0;
        float mirror = 0;
        for (std::int64_t f = from; f < to; ++f) {
            const float left = MixSound::toFloat(sound.samples[std::size_t(f * channels)]);
            const float before = MixSound::toFloat(sound.samples[std::size_t((f - 1) * channels)]);
            if (before < 0 && left >= 0)
                ++rising;
            peak = std::max(peak, std::abs(left));
            if (channels == 2)
                mirror = std::max(
                    mirror, std::abs(left + MixSound::toFloat(sound.samples[std::size_t(f * channels + 1)])));
        }
        const double measured = rising / (double(to - from) / Mixer::rate);
        QVERIFY2(std::abs(measured - frequency) < 5.0, qPrintable(QString::number(measured)));
        QVERIFY2(std::abs(peak - amplitude) < 0.01, qPrintable(QString::number(peak)));
        QVERIFY2(mirror < 1e-4f, qPrintable(QString::number(mirror)));
    }

    void fullScaleIsKeptWithoutWrapping_data()
    {
        QTest::addColumn<int>("rate");
        QTest::newRow("converted from 22.05 kHz (the filter overshoots)") << 22050;
        QTest::newRow("already at 48 kHz") << 48000;
    }
    // A full-scale square wave, stored in 16 bits: every half-wave keeps its sign and its
    // level, even where the conversion rings past full scale.
    void fullScaleIsKeptWithoutWrapping()
    {
        QFETCH(int, rate);
        constexpr int halfWave = 100; // input frames per half-wave
        DecodedAudio audio;
        audio.sampleRate = rate;
        audio.channels = 1;
        for (int f = 0; f < rate / 2; ++f)
            audio.samples.push_back((f / halfWave) % 2 ? -1.0f : 1.0f);

        const MixSound sound = resampleForMix(audio);
        const double halfOut = halfWave * double(Mixer::rate) / rate; // output frames per half-wave
        int halves = 0;
        for (int half = 1; (half + 2) * halfOut < double(sound.frames()); ++half) {
            const float sign = half % 2 ? -1.0f : 1.0f;
            // Away from the edges, where the ringing is.
            for (auto f = std::llround((half + 0.25) * halfOut); f < std::llround((half + 0.75) * halfOut);
                 ++f) {
                const float value = MixSound::toFloat(sound.samples[std::size_t(f)]) * sign;
                QVERIFY2(value > 0.9f, qPrintable(QStringLiteral("%1 at frame %2").arg(value).arg(f)));
            }
            ++halves;
        }
        QVERIFY(halves > 100);
        const auto [low, high] = std::minmax_element(sound.samples.begin(), sound.samples.end());
        QCOMPARE(*high, std::int16_t(32767));
        QCOMPARE(*low, std::int16_t(-32768));
    }

    void volumeIsClampedAndKept()
    {
        engine->setVolume(2.0f);
        QCOMPARE(engine->outputStatus().volume, 1.0f);
        engine->setVolume(0.3f);
        QCOMPARE(engine->outputStatus().volume, 0.3f);
        engine->setVolume(-1.0f);
        QCOMPARE(engine->outputStatus().volume, 0.0f);
        engine->setVolume(1.0f);
        QVERIFY(engine->outputs().isEmpty());
        QVERIFY(engine->outputStatus().silent);
    }
};

BLORP_TEST_MAIN(TestAudioEngine)
#include "tst_audio_engine.moc"
