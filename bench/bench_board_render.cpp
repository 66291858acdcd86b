// Renders the soundboard while a clip plays and reports how it draws: how often the
// waveform bars are painted (goal: once), the playhead's frame rate (goal: >= 55 frames/s)
// and the process CPU (goal: <= 5 % of one core). With --screenshot FILE it also saves a
// picture of the window, taken 1.5 s into the clip (flash done, pulse half-way).
//
//   bench_board_render [--seconds N] [--screenshot FILE]
//
// Runs on any Qt platform; for figures close to a desktop and for the screenshot, use a real
// X server, e.g. xvfb-run -a -s "-screen 0 1280x900x24".

#include "core/audio/audio_service.h"
#include "core/catalogue/builtin_clips.h"
#include "core/catalogue/catalogue.h"
#include "core/waveform/waveform_generator.h"
#include "program_audio.h"
#include "ui/board/animation_controller.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/now_playing_panel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPaintEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

using namespace blorp;

using namespace std::chrono;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the panel's paint events while the playhead is shown.
class FrameCounter : public QObject
{
public:
    explicit FrameCounter(NowPlayingPanel *panel)
        : _panel(panel)
    {
        panel->installEventFilter(this);
    }
    int frames = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !_panel->playheadRect().isEmpty())
            ++frames;
        return false;
    }

private:
    NowPlayingPanel *_panel;
};

struct Options
{
    int seconds = 5;
    QString screenshot;
};

QCoro::Task<int> run(Options options)
{
    const AudioControls &controls = programAudio().controls();
    AudioService &audio = AudioService::instance();
    co_await audio.init();
    const SoundList sounds = Catalogue::buildSounds(builtinClipNames());
    WaveformMap waveforms;
    for (const SoundButton &sound : sounds) {
        QFile file(QStringLiteral(":/") + sound.path);
        if (file.open(QIODevice::ReadOnly))
            co_await audio.loadFromBytes(sound.path, file.readAll());
        waveforms.insert(sound.path, co_await WaveformGenerator::generateWaveformFromAsset(sound.path));
    }

    // The longest clip, so that it plays through the whole measurement.
    qsizetype index = 0;
    for (qsizetype i = 0; i < sounds.size(); ++i)
        if (waveforms.value(sounds[i].path).duration > waveforms.value(sounds[index].path).duration)
            index = i;
    const SoundButton clip = sounds[index];
    const int page = int(index / Catalogue::pageSize);

    DesktopSoundboard board(audio, controls, sounds, waveforms);
    board.setWindowTitle(QStringLiteral("Blorptastic"));
    board.resize(1100, 760);
    board.show();
    co_await QCoro::sleepFor(500ms);
    DesktopSoundboardState *state = board.state();
    state->showPage(page);
    // Outline a cell other than the playing clip's, as the arrow keys would.
    for (qsizetype step = 0; step < (index + 5) % Catalogue::pageSize; ++step)
        state->handleKey(Qt::Key_Right, Qt::NoModifier, true, false);

    auto *panel = board.findChild<NowPlayingPanel *>();
    if (!panel) {
        std::fprintf(stderr, "the board has no now-playing panel\n");
        co_return 1;
    }
    FrameCounter counter(panel);
    int playheadSteps = 0;
    QObject::connect(state->playheadController(), &AnimationController::valueChanged, &counter,
        [&playheadSteps] { ++playheadSteps; });

    co_await QCoro::sleepFor(300ms);
    const int barsBefore = NowPlayingPanel::barPaintCount();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    state->play(index, DesktopSoundboardState::Trigger::Click);

    if (!options.screenshot.isEmpty()) {
        co_await QCoro::sleepFor(1500ms);
        if (!board.grab().save(options.screenshot)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(options.screenshot));
            co_return 1;
        }
    }
    const auto remaining = milliseconds(options.seconds * 1000) - milliseconds(wall.elapsed());
    if (remaining > 0ms)
        co_await QCoro::sleepFor(remaining);

    const double elapsed = double(wall.elapsed()) / 1000.0;
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("clip: %s (%.1f s)\n", qPrintable(clip.label),
        double(duration_cast<milliseconds>(waveforms.value(clip.path).duration).count()) / 1000.0);
    std::printf("measured: %.2f s, playing at the end: %s\n", elapsed, state->isPlaying() ? "yes" : "no");
    std::printf("bar paints: %d (goal: 1)\n", NowPlayingPanel::barPaintCount() - barsBefore);
    std::printf("playhead frames: %.1f /s painted, %.1f /s controller steps (goal: >= 55)\n",
        counter.frames / elapsed, playheadSteps / elapsed);
    std::printf("CPU: %.1f %% of one core (goal: <= 5 %%)%s\n", 100.0 * cpu / elapsed,
        options.screenshot.isEmpty() ? "" : " (includes the screenshot)");
    audio.stop();
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The waveform cache of a throw-away profile: the user's own settings stay untouched.
    QTemporaryDir profile;
    qputenv("XDG_CONFIG_HOME", profile.path().toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Blorptastic"));
    QCoreApplication::setApplicationName(QStringLiteral("Blorptastic"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Measure for N seconds."),
        QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"), QStringLiteral("Save a picture of the board."), QStringLiteral("FILE"));
    parser.addOptions({seconds, screenshot});
    parser.process(app);
    Options options;
    options.seconds = qMax(2, parser.value(seconds).toInt());
    options.screenshot = parser.value(screenshot);

    int result = 1;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            result = co_await run(options);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "failed: %s\n", error.what());
        }
        QCoreApplication::quit();
    }();
    app.exec();
    return result;
}
