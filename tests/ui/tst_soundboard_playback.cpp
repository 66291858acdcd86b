#include "board_state_fixture.h"
#include "core/catalogue/builtin_clips.h"
#include "core/catalogue/catalogue.h"
#include "core/waveform/waveform_generator.h"
#include "core/waveform/waveform_store.h"
#include "stepped_clock.h"
#include "test_env.h"
#include "ui/board/animation_controller.h"
#include "ui/board/desktop_soundboard_state.h"
#include "wav/wav_file.h"
#include "waveform_cache_key.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <cmath>

using namespace blorp;
using namespace BoardStateFixture;

using namespace std::chrono_literals;

using Trigger = DesktopSoundboardState::Trigger;

namespace {

// Built-in clips: their waveforms are parsed on a worker. Each test takes clips of its own,
// as an answer is cached for the rest of the process.
SoundList builtinSounds(qsizetype from, qsizetype count)
{
    return Catalogue::buildSounds(builtinClipNames()).mid(from, count);
}

// Keeps every worker of the global pool busy, so a waveform parse waits until release():
// the test decides when the generator answers.
class WorkerBlocker
{
public:
    WorkerBlocker()
        : _workers(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < _workers; ++i)
            QThreadPool::globalInstance()->start([this] {
                _started.release();
                _go.acquire();
            });
        _started.acquire(_workers);
    }
    ~WorkerBlocker() { release(); }
    void release()
    {
        _go.release(_workers);
        _workers = 0;
    }

private:
    int _workers;
    QSemaphore _started;
    QSemaphore _go;
};

bool sameWaveform(const std::optional<WaveformData> &a, const WaveformData &b)
{
    return a && a->samples == b.samples && a->duration == b.duration;
}

// A 16-bit mono PCM WAV file of a sine tone.
QByteArray makeWav(std::chrono::milliseconds length, int rate = 8000)
{
    std::vector<double> samples(std::size_t(rate * length.count() / 1000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 8000.0 / 32767.0 * std::sin(double(i) * 0.2);
    return WavFile::encode(WavFile::format(1, rate), samples);
}

// Where the generator caches its answer for a built-in clip.
QString cacheKeyOf(const SoundButton &sound)
{
    return waveformCacheKey(sound.path.mid(7));
}

// Lets the generator's workers finish and delivers what they posted to this thread: the
// answer has then reached, or been dropped by, every board that asked.
void deliverGeneratedWaveforms()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

} // namespace

// The board's state while clips play: position reports, the waveform shown, the flash, the
// pulse and the playhead.
class TestSoundboardPlayback : public QObject
{
    Q_OBJECT

private slots:
    // Position reports come every 50 ms while a clip plays; they reach the time display alone,
    // so the page bar, the grid and the footer are not rebuilt for them.
    void positionReportsAreNotBoardChanges()
    {
        const SoundList sounds = makeSounds(4);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        QSignalSpy changed(&state, &DesktopSoundboardState::changed);
        QSignalSpy moved(&state, &DesktopSoundboardState::positionChanged);
        for (int i = 1; i <= 3; ++i)
            emit audio().onPositionChanged(i * 50ms);
        QCOMPARE(state.position(), 150ms);
        QCOMPARE(moved.size(), 3);
        QCOMPARE(changed.size(), 0);
        emit audio().onDurationChanged(2s);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(moved.size(), 3);
        emit audio().onPlayingChanged(false);
    }

    // The panel keeps the previous waveform until the generator has one for the new clip;
    // the generator's answer is not added to the map.
    void clipWithoutWaveformKeepsThePreviousOneUntilGenerated()
    {
        const SoundList sounds = builtinSounds(0, 2);
        WaveformMap waveforms;
        const WaveformData known = makeWaveform(0.25, 1500ms);
        waveforms.insert(sounds[0].path, known);
        DesktopSoundboardState state(audio(), sounds, waveforms);

        state.play(0, Trigger::Click);
        QVERIFY(sameWaveform(state.currentWaveform(), known));

        WorkerBlocker workers;
        state.play(1, Trigger::Click);
        QCOMPARE(state.currentLabel(), sounds[1].label);
        QCoreApplication::processEvents();
        QVERIFY(sameWaveform(state.currentWaveform(), known));
        workers.release();
        deliverGeneratedWaveforms();
        QVERIFY(!sameWaveform(state.currentWaveform(), known));
        const WaveformData generated
            = QCoro::waitFor(WaveformGenerator::generateWaveformFromAsset(sounds[1].path));
        QVERIFY(sameWaveform(state.currentWaveform(), generated));
        QVERIFY(!waveforms.contains(sounds[1].path));
    }

    // A late answer for a clip that is no longer current does not replace the waveform of
    // the clip that is.
    void lateWaveformOfAnEarlierClipIsNotShown()
    {
        const SoundList sounds = builtinSounds(2, 3);
        WaveformMap waveforms;
        const WaveformData known = makeWaveform(0.75, 900ms);
        waveforms.insert(sounds[0].path, known);
        DesktopSoundboardState state(audio(), sounds, waveforms);
        WorkerBlocker workers;
        state.play(2, Trigger::Click);
        QVERIFY(!state.currentWaveform());
        state.play(0, Trigger::Click);
        QVERIFY(sameWaveform(state.currentWaveform(), known));
        // Now the generator answers for clip 2; it caches the answer just before the board
        // would take it.
        workers.release();
        deliverGeneratedWaveforms();
        QVERIFY(WaveformStore::read(cacheKeyOf(sounds[2])).has_value());
        QVERIFY(sameWaveform(state.currentWaveform(), known));
    }

    // The answer for a board torn down while it waited lands nowhere, not even on the board
    // made next (which the allocator likely places where the old one was).
    void stateGoneBeforeTheGeneratorAnswers()
    {
        const SoundList sounds = builtinSounds(5, 1);
        const WaveformMap none;
        WaveformMap known;
        const WaveformData knownWaveform = makeWaveform(0.3, 700ms);
        known.insert(sounds[0].path, knownWaveform);

        auto *state = new DesktopSoundboardState(audio(), sounds, none);
        WorkerBlocker workers;
        state->play(0, Trigger::Click); // asks the generator
        delete state;
        std::unique_ptr<DesktopSoundboardState> next(new DesktopSoundboardState(audio(), sounds, known));
        next->play(0, Trigger::Click);
        QVERIFY(sameWaveform(next->currentWaveform(), knownWaveform));

        workers.release();
        // The generator caches its answer just before the waiting board would resume.
        deliverGeneratedWaveforms();
        QVERIFY(WaveformStore::read(cacheKeyOf(sounds[0])).has_value());
        QVERIFY(sameWaveform(next->currentWaveform(), knownWaveform));
    }

    // Flash up and down three times, then the pulse; the pulse never runs during the flash.
    void flashRunsThreeTimesThenThePulse()
    {
        SteppedClock clock;
        const SoundList sounds = makeSounds(2);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        int peaks = 0;
        int troughs = 0;
        bool pulseDuringFlash = false;
        connect(state.flashController(), &AnimationController::valueChanged, this, [&](double v) {
            peaks += v == 1.0;
            troughs += v == 0.0;
        });
        connect(state.pulseController(), &AnimationController::valueChanged, this,
            [&](double) { pulseDuringFlash |= state.isFlashing(); });

        emit audio().onPlayingChanged(true);
        QVERIFY(state.isPlaying());
        QVERIFY(state.isFlashing());
        QVERIFY(state.flashController()->isAnimating());
        clock.step(290ms);
        QVERIFY2(state.isFlashing(), "three 50 ms legs up and three down");
        clock.step(310ms);
        QVERIFY(!state.isFlashing());
        QCOMPARE(peaks, 3);
        QCOMPARE(troughs, 3);
        QVERIFY(state.pulseController()->isAnimating());
        clock.step(300ms);
        QVERIFY(state.pulseController()->value() > 0.2);
        QVERIFY(!pulseDuringFlash);

        emit audio().onPlayingChanged(false);
    }

    void playingFalseStopsPlayheadPulseAndFlash()
    {
        SteppedClock clock;
        const SoundList sounds = makeSounds(2);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        state.play(1, Trigger::Click);

        emit audio().onPlayingChanged(true);
        emit audio().onDurationChanged(3s);
        QCOMPARE(state.duration(), 3s);
        QCOMPARE(state.playheadController()->duration(), 3000ms);
        QVERIFY(state.playheadController()->isAnimating());
        emit audio().onPositionChanged(120ms);
        QCOMPARE(state.position(), 120ms);
        clock.step(800ms);
        QVERIFY(state.pulseController()->value() > 0.1);
        QVERIFY(state.playheadController()->value() > 0.0);

        emit audio().onPlayingChanged(false);
        QVERIFY(!state.isPlaying());
        QVERIFY(!state.isFlashing());
        QCOMPARE(state.playheadController()->value(), 0.0);
        for (const AnimationController *c :
            {state.playheadController(), state.pulseController(), state.flashController()})
            QVERIFY(!c->isAnimating());
        const double pulseStoppedAt = state.pulseController()->value();
        QVERIFY(pulseStoppedAt > 0.0); // the pulse stays where it stopped
        // The last clip stays named, and the duration and position stay as reported.
        QCOMPARE(state.currentLabel(), sounds[1].label);
        QCOMPARE(state.currentPath(), std::optional<QString>(sounds[1].path));
        QCOMPARE(state.position(), 120ms);
        clock.step(100ms);
        QCOMPARE(state.pulseController()->value(), pulseStoppedAt);
        QCOMPARE(state.playheadController()->value(), 0.0);
    }

    void durationBelowOneMillisecondLeavesThePlayheadAlone()
    {
        const SoundList sounds = makeSounds(1);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        emit audio().onDurationChanged(999us);
        QCOMPARE(state.duration(), 999us);
        QVERIFY(!state.playheadController()->isAnimating());
        QCOMPARE(state.playheadController()->duration(), 100ms);
    }

    // Playback ends during the flash: the waiting flash gives up, clears nothing later and
    // never starts the pulse; a newer clip's flash then owns _isFlashing.
    void stoppedFlashIsAbandoned()
    {
        SteppedClock clock;
        const SoundList sounds = makeSounds(1);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        emit audio().onPlayingChanged(true);
        clock.step(20ms);
        QVERIFY(state.flashController()->value() > 0.0);
        emit audio().onPlayingChanged(false);
        QVERIFY(!state.isFlashing());
        clock.step(400ms); // longer than the whole flash
        QVERIFY(!state.pulseController()->isAnimating());
        QCOMPARE(state.pulseController()->value(), 0.0);
        QVERIFY(!state.isFlashing());
    }

    void restartedClipAbandonsTheOldFlash()
    {
        SteppedClock clock;
        const SoundList sounds = makeSounds(1);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        QList<bool> flashing; // _isFlashing at every state change
        connect(&state, &DesktopSoundboardState::changed, this, [&] {
            if (flashing.isEmpty() || flashing.last() != state.isFlashing())
                flashing.append(state.isFlashing());
        });
        int peaks = 0;
        connect(state.flashController(), &AnimationController::valueChanged, this,
            [&](double v) { peaks += v == 1.0; });

        emit audio().onPlayingChanged(true);
        clock.step(80ms, 10ms);
        QCOMPARE(peaks, 1);
        QVERIFY(state.flashController()->value() < 1.0); // first flash on its way down
        peaks = 0;
        flashing = {true};
        emit audio().onPlayingChanged(true); // another clip started
        clock.step(600ms);
        QVERIFY(!state.isFlashing());
        QCOMPARE(peaks, 3); // the new flash ran all its legs, undisturbed by the old one
        QCOMPARE(flashing, (QList<bool>{true, false}));
        QVERIFY(state.pulseController()->isAnimating());
        clock.step(150ms);
        QCOMPARE(flashing, (QList<bool>{true, false}));
        emit audio().onPlayingChanged(false);
    }

    // The pulse is not stopped by a new clip; the new flash restarts it afterwards from
    // where it stands.
    void newClipKeepsThePulseUntilItsFlashEnds()
    {
        SteppedClock clock;
        const SoundList sounds = makeSounds(1);
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        emit audio().onPlayingChanged(true);
        clock.step(800ms);
        QVERIFY(state.pulseController()->value() > 0.1);
        emit audio().onPlayingChanged(true);
        QVERIFY(state.isFlashing());
        QVERIFY(state.pulseController()->isAnimating());
        clock.step(600ms);
        QVERIFY(!state.isFlashing());
        QVERIFY(state.pulseController()->isAnimating());
        emit audio().onPlayingChanged(false);
    }

    void teardownWhileFlashingDropsListenersAndControllers()
    {
        SteppedClock clock;
        const SoundList sounds = makeSounds(1);
        const WaveformMap waveforms;
        auto *state = new DesktopSoundboardState(audio(), sounds, waveforms);
        QPointer<const AnimationController> flash = state->flashController();
        emit audio().onPlayingChanged(true);
        clock.step(20ms);
        QVERIFY(flash->value() > 0.0);
        delete state;
        QVERIFY(!flash);

        // The abandoned flash leaves the next board alone: it sees exactly its own events.
        DesktopSoundboardState next(audio(), sounds, waveforms);
        emit audio().onDurationChanged(2s);
        QCOMPARE(next.duration(), 2s);
        clock.step(400ms); // longer than the old flash had left
        QVERIFY(!next.isFlashing());
        QVERIFY(!next.isPlaying());
        QVERIFY(!next.pulseController()->isAnimating());
        emit audio().onPlayingChanged(false);
    }

    // With the real engine on the null backend: a clip played to its end.
    void clipPlayedToItsEnd()
    {
        try {
            QCoro::waitFor(audio().init());
        } catch (const std::exception &e) {
            QSKIP(qPrintable(QStringLiteral("no audio engine: ") + QString::fromUtf8(e.what())));
        }
        const QString path = QStringLiteral("assets/test_tone_400ms.wav");
        QCoro::waitFor(audio().loadFromBytes(path, makeWav(400ms)));

        const SoundList sounds{SoundButton{QStringLiteral("Tone"), path}};
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        QElapsedTimer clock;
        qint64 startedAt = -1;
        qint64 endedAt = -1;
        QObject listener; // ends the connection with this test
        connect(&audio(), &AudioService::onPlayingChanged, &listener,
            [&](bool playing) { (playing ? startedAt : endedAt) = clock.elapsed(); });
        clock.start();
        QVERIFY(state.handleKey(Qt::Key_Space, Qt::NoModifier, true, false));
        QTRY_VERIFY(state.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(!state.isPlaying(), 5000);
        QVERIFY(startedAt >= 0);
        const qint64 played = endedAt - startedAt;
        // Not cut short; that it ends at all is the wait above.
        QVERIFY2(played >= 350, qPrintable(QString::number(played)));
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(state.duration()), 400ms);
        QCOMPARE(state.currentLabel(), QStringLiteral("Tone"));
        QCOMPARE(state.playheadController()->value(), 0.0);
        for (const AnimationController *c :
            {state.playheadController(), state.pulseController(), state.flashController()})
            QVERIFY(!c->isAnimating());
        QVERIFY(!state.isFlashing());
    }

    void escapeStopsTheClip()
    {
        try {
            QCoro::waitFor(audio().init());
        } catch (const std::exception &e) {
            QSKIP(qPrintable(QStringLiteral("no audio engine: ") + QString::fromUtf8(e.what())));
        }
        const QString path = QStringLiteral("assets/test_tone_5s.wav");
        QCoro::waitFor(audio().loadFromBytes(path, makeWav(5000ms)));
        const SoundList sounds{SoundButton{QStringLiteral("Long"), path}};
        const WaveformMap waveforms;
        DesktopSoundboardState state(audio(), sounds, waveforms);
        state.play(0, Trigger::Click);
        QTRY_VERIFY(state.isPlaying());
        QVERIFY(state.handleKey(Qt::Key_Escape, Qt::NoModifier, true, false));
        QTRY_VERIFY_WITH_TIMEOUT(!state.isPlaying(), 2000);
        QCOMPARE(state.currentLabel(), QStringLiteral("Long"));
    }
};

BLORP_GUI_TEST_MAIN(TestSoundboardPlayback)
#include "tst_soundboard_playback.moc"
