// Soundboard screen benchmark: what playing one clip costs the board, and how fast a key
// press or a click becomes a playing voice.
//
//   bench_board [seconds] [play]   (default 5 s; "play" skips the latency part, e.g. for
//                                   a profiler; run from a release build)
//
// Runs a real DesktopSoundboard on Qt's offscreen platform (or whatever QT_QPA_PLATFORM
// says, e.g. under xvfb-run with QT_QPA_PLATFORM=xcb) with the real audio engine on its silent
// output, and prints:
//   - while a clip plays: how often the waveform bars were drawn, the playhead's frames per
//     second (controller ticks and panel repaints) and the process CPU share;
//   - trigger latency: from a Space key event or a click reaching the board to the audio
//     service announcing the started voice, over many triggers (p50 / p99 / max).

#include "bench_profile.h"
#include "bench_summary.h"
#include "core/audio/audio_service.h"
#include "program_audio.h"
#include "ui/board/animation_controller.h"
#include "ui/board/clip_button.h"
#include "ui/board/clip_matrix.h"
#include "ui/board/clip_title_bar.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/footer.h"
#include "ui/board/now_playing_panel.h"
#include "ui/board/page_bar.h"
#include "wav/wav_file.h"

#include "playhead_meter.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

using namespace blorp;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::PaintCounter;
using bench::runFor;

namespace {

QByteArray makeWav(std::chrono::milliseconds length, int rate = 44100)
{
    std::vector<double> samples(std::size_t(qint64(rate) * length.count() / 1000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double envelope = 0.5 + 0.5 * std::sin(double(i) * 0.0003);
        samples[i] = 12000.0 / 32767.0 * envelope * std::sin(double(i) * 0.05);
    }
    return WavFile::encode(WavFile::format(1, rate), samples);
}

// 400 peaks following the tone's envelope.
WaveformData makeWaveform(std::chrono::milliseconds length)
{
    WaveformData waveform;
    for (int i = 0; i < 400; ++i)
        waveform.samples.append(0.4 + 0.4 * std::sin(i * 0.05));
    waveform.duration = length;
    return waveform;
}

struct Percentiles
{
    double p50, p99, max;
};

Percentiles percentiles(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {0, 0, 0};
    auto at = [&values](double q) {
        return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
    };
    return {at(0.50), at(0.99), values.back()};
}

} // namespace

int main(int argc, char **argv)
{
    const BenchProfile profile;

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Blorptastic"));
    QCoreApplication::setApplicationName(QStringLiteral("Blorptastic"));
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const bool latency = !(argc > 2 && qstrcmp(argv[2], "play") == 0);
    const int triggers = 1000;

    const AudioControls &controls = programAudio().controls();
    AudioService &audio = AudioService::instance();
    QCoro::waitFor(audio.init());

    // A catalogue of one long clip and fifteen short ones, all loaded.
    SoundList sounds;
    WaveformMap waveforms;
    for (int i = 0; i < 16; ++i) {
        const auto length = i == 0 ? std::chrono::milliseconds((seconds + 3) * 1000) : 300ms;
        const QString path = QStringLiteral("assets/bench_%1.wav").arg(i, 2, 10, QLatin1Char('0'));
        QCoro::waitFor(audio.loadFromBytes(path, makeWav(length)));
        waveforms.insert(path, makeWaveform(length));
        sounds.append(SoundButton{QStringLiteral("Bench clip %1").arg(i), path});
    }

    DesktopSoundboard board(audio, controls, sounds, waveforms);
    board.resize(1000, 720);
    board.show();
    runFor(500ms);
    DesktopSoundboardState *state = board.state();
    auto *panel = board.findChild<NowPlayingPanel *>();
    auto *matrix = board.findChild<ClipMatrix *>();
    if (!panel || !matrix) {
        std::fprintf(stderr, "the board has no NowPlayingPanel / ClipMatrix\n");
        return 1;
    }
    std::printf("platform %s, board %dx%d, clip of %d s\n", qPrintable(QGuiApplication::platformName()),
        board.width(), board.height(), seconds + 3);

    // --- One clip playing ---------------------------------------------------------------
    // Paints per view, its children included, to show where the painting goes.
    struct ViewPaints
    {
        const char *name;
        QWidget *view;
        PaintCounter counter;
    };
    ViewPaints views[] = {{"page bar", board.findChild<PageBar *>(), {}}, {"now-playing panel", panel, {}},
        {"title bar", board.findChild<ClipTitleBar *>(), {}}, {"clip matrix", matrix, {}},
        {"footer", board.findChild<Footer *>(), {}}};
    for (ViewPaints &v : views) {
        if (!v.view)
            continue;
        v.view->installEventFilter(&v.counter);
        for (QWidget *child : v.view->findChildren<QWidget *>())
            child->installEventFilter(&v.counter);
    }
    int stateChanges = 0;
    QObject::connect(state, &DesktopSoundboardState::changed, &board, [&stateChanges] { ++stateChanges; });
    const int barsBefore = NowPlayingPanel::barPaintCount();
    std::optional<bench::PlayheadMeter> meter(std::in_place, state, panel);
    meter->start();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(&board, &space);
    runFor(std::chrono::milliseconds(seconds * 1000));
    const bench::PlayheadMeter::Figures frames = meter->stop();
    meter.reset();
    const double elapsed = frames.seconds;
    const int bars = NowPlayingPanel::barPaintCount() - barsBefore;
    for (ViewPaints &v : views)
        for (QWidget *w : v.view ? v.view->findChildren<QWidget *>() << v.view : QList<QWidget *>())
            w->removeEventFilter(&v.counter);
    std::printf("\nplaying %.2f s (still playing: %s)\n", elapsed, state->isPlaying() ? "yes" : "no");
    std::printf("  waveform bars drawn        %d time(s)          (goal: 1)\n", bars);
    std::printf("  playhead controller ticks  %.1f /s\n", frames.ticksPerSecond);
    std::printf("  panel repaints             %.1f /s           (goal: >= 55)\n", frames.paintsPerSecond);
    std::printf("  process CPU                %.2f %% of one core (goal: <= 5 %%)\n", frames.cpuPercent);
    std::printf("    of which the UI thread   %.2f %%\n", frames.uiCpuPercent);
    std::printf("  board state changes        %.1f /s\n", stateChanges / elapsed);
    BenchSummary::add("board: panel repaints while playing", frames.paintsPerSecond, "/s", NAN, "", ">= 55");
    BenchSummary::add("board: process CPU while playing", frames.cpuPercent, "%", NAN, "", "<= 5");
    std::printf("  widget paints per second, by view:\n");
    for (const ViewPaints &v : views)
        std::printf("    %-22s %6.1f\n", v.name, v.counter.paints / elapsed);
    audio.stop();
    runFor(200ms);
    if (!latency)
        return 0;

    // --- Trigger latency ------------------------------------------------------------------
    // From the event reaching the board to the audio service's "playing" for the new voice,
    // which it sends right after the engine started it.
    Clock::time_point started;
    bool announced = false;
    QObject listener;
    QObject::connect(&audio, &AudioService::onPlayingChanged, &listener, [&](bool playing) {
        if (playing && !announced) {
            announced = true;
            started = Clock::now();
        }
    });
    auto measure = [&](const char *name, auto &&trigger) {
        std::vector<double> toVoice;
        std::vector<double> inHandler;
        int lost = 0;
        for (int i = 0; i < triggers; ++i) {
            announced = false;
            const Clock::time_point t0 = Clock::now();
            trigger();
            const Clock::time_point t1 = Clock::now();
            const Clock::time_point deadline = t0 + 2s;
            while (!announced && Clock::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (!announced) {
                ++lost;
                continue;
            }
            toVoice.push_back(std::chrono::duration<double, std::micro>(started - t0).count());
            inHandler.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            QCoreApplication::processEvents(); // let the duration event and the views settle
        }
        const Percentiles voice = percentiles(toVoice);
        const Percentiles handler = percentiles(inHandler);
        std::printf(
            "  %-6s to voice   p50 %7.1f us   p99 %7.1f us   max %8.1f us   (%zu triggers, %d lost)\n", name,
            voice.p50, voice.p99, voice.max, toVoice.size(), lost);
        std::printf("  %-6s in handler p50 %7.1f us   p99 %7.1f us   max %8.1f us\n", name, handler.p50,
            handler.p99, handler.max);
        BenchSummary::add(
            std::string("board: ") + name + " → voice p99", voice.p99, "µs", NAN, "", "<= 1000");
    };

    std::printf("\ntrigger latency (goal: p99 <= 1000 us)\n");
    measure("Space", [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(&board, &press);
        QCoreApplication::sendEvent(&board, &release);
    });
    ClipButton *button = matrix->cell(0);
    const QPointF at = QRectF(button->faceRect()).center();
    const QPointF global = button->mapToGlobal(at);
    measure("click", [&] {
        QMouseEvent press(
            QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(
            QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &press);
        QCoreApplication::sendEvent(button, &release);
    });
    audio.stop();
    runFor(100ms);
    return 0;
}
