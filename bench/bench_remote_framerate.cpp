// The playhead's frame rate while the remote-control API is under load: the app as it starts
// with --remote-control (built-in catalogue, server on port 8420), driven by
// bench/remote_framerate.sh, which runs the load generator against it.
//
//   bench_remote_framerate        (run from a release build; Qt's offscreen platform unless
//                                  QT_QPA_PLATFORM says otherwise)
//
// Once the clips are loaded and the server answers, prints "ready" on stderr. Then reads
// commands on stdin, one a line:
//   measure LABEL SECONDS   starts the long drone and, for SECONDS, counts the playhead's
//                           frames; prints one "result LABEL ..." line on stderr
//   quit
// Standard output carries the server's request log.

#include "bench_profile.h"
#include "core/audio/audio_service.h"
#include "program_audio.h"
#include "ui/app/soundboard_app.h"
#include "ui/app/soundboard_page.h"
#include "ui/app/soundboard_page_state.h"
#include "ui/board/board_remote_control.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/board/now_playing_panel.h"

#include "playhead_meter.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

using namespace blorp;

using namespace std::chrono_literals;

namespace {

const QString longClip = QStringLiteral("assets/110 Long drone.wav");

// Commands on stdin, one at a time: the next is read once the previous has answered.
class Driver : public QObject
{
public:
    Driver(DesktopSoundboardState *state, NowPlayingPanel *panel)
        : _state(state)
        , _panel(panel)
        , _stdin(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&AudioService::instance(), &AudioService::onPlayingChanged, this,
            [this](bool playing) { _starts += playing ? 1 : 0; });
        QObject::connect(&_stdin, &QSocketNotifier::activated, this, [this] { _read(); });
    }

private:
    void _read()
    {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        _pending.append(buffer, n);
        qsizetype end;
        while ((end = _pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = _pending.left(end).simplified().split(' ');
            _pending.remove(0, end + 1);
            if (words.value(0) == "quit") {
                QCoreApplication::quit();
                return;
            }
            if (words.value(0) == "measure" && words.size() == 3)
                _measure(words[1], std::max(1, words[2].toInt()));
            else
                std::fprintf(stderr, "unknown command: %s\n", words.join(' ').constData());
        }
    }

    void _measure(const QByteArray &label, int seconds)
    {
        _stdin.setEnabled(false);
        const SoundList &sounds = _state->sounds();
        qsizetype index = 0;
        while (index < sounds.size() && sounds[index].path != longClip)
            ++index;
        if (index == sounds.size()) {
            std::fprintf(stderr, "no clip %s in the catalogue\n", qPrintable(longClip));
            QCoreApplication::exit(1);
            return;
        }
        _state->play(index, DesktopSoundboardState::Trigger::Click);
        bench::runFor(200ms); // the drone's waveform and first frames
        bench::PlayheadMeter meter(_state, _panel);
        _starts = 0;
        meter.start();
        bench::runFor(std::chrono::milliseconds(seconds * 1000));
        const bench::PlayheadMeter::Figures frames = meter.stop();
        std::fprintf(stderr,
            "result %s seconds %.2f ticks_per_s %.1f paints_per_s %.1f frames_per_s %.1f longest_gap_ms %.1f "
            "cpu_pct %.1f ui_cpu_pct %.1f "
            "clip_starts_per_s %.1f playing %s\n",
            label.constData(), frames.seconds, frames.ticksPerSecond, frames.paintsPerSecond,
            frames.framesPerSecond, frames.longestGapMs, frames.cpuPercent, frames.uiCpuPercent,
            _starts / frames.seconds, _state->isPlaying() ? "yes" : "no");
        std::fflush(stderr);
        AudioService::instance().stop();
        bench::runFor(200ms);
        _stdin.setEnabled(true);
    }

    DesktopSoundboardState *_state;
    NowPlayingPanel *_panel;
    QSocketNotifier _stdin;
    QByteArray _pending;
    int _starts = 0;
};

} // namespace

int main(int argc, char **argv)
{
    const BenchProfile profile;

    QCoreApplication::setOrganizationName(QStringLiteral("Blorptastic"));
    QCoreApplication::setApplicationName(QStringLiteral("Blorptastic"));
    QApplication app(argc, argv);
    SoundboardApp::applyTheme();

    // What `--remote-control` does: the server is switched on when the board first appears.
    SoundboardApp soundboard(programAudio().controls(), SoundboardApp::Options{true});
    soundboard.show();
    SoundboardPage *page = soundboard.page();

    // Clips and waveforms loaded, server answering.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto ready = [page] {
        return page->board() && !page->state()->_isLoading && page->board()->remoteControl().serverRunning();
    };
    while (!ready() && std::chrono::steady_clock::now() < deadline)
        bench::runFor(50ms);
    if (!ready()) {
        std::fprintf(stderr, "not ready after 60 s (is port 8420 taken?)\n");
        return 1;
    }
    DesktopSoundboard *board = page->board();
    auto *panel = board->findChild<NowPlayingPanel *>();
    if (!panel) {
        std::fprintf(stderr, "the board has no NowPlayingPanel\n");
        return 1;
    }
    std::fprintf(stderr, "ready platform %s window %dx%d clips %lld\n",
        qPrintable(QGuiApplication::platformName()), soundboard.window()->width(),
        soundboard.window()->height(), static_cast<long long>(board->state()->sounds().size()));
    std::fflush(stderr);

    Driver driver(board->state(), panel);
    const int status = app.exec();
    AudioService::instance().stop();
    return status;
}
