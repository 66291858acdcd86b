// Start-up probe for bench/startup.py. Prints the CLOCK_MONOTONIC time, in nanoseconds, at
// which the program is ready, then quits:
//   bench_startup app    the real application root; ready = the board's first frame has been
//                        painted (the board shows once the catalogue has finished loading)
//   bench_startup bare   a bare Qt Widgets window; ready = its first frame has been painted
// With a second argument `memory` (bench/memory.py) it prints instead the resident memory, in kB,
// once ready and, for the application, once every loaded clip has been decoded for the mix.
#include "asset_bundle.h"
#include "core/audio/audio_outputs.h"
#include "core/audio/audio_service.h"
#include "core/audio/clip_levels.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/waveform/waveform_generator.h"
#include "program_audio.h"
#include "ui/app/main_window.h"
#include "ui/app/platform_registration.h"
#include "ui/app/soundboard_app.h"
#include "ui/app/soundboard_page.h"
#include "ui/app/soundboard_page_state.h"
#include "ui/app/window_placement.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/widgets/ui_resources.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <utility>

using namespace blorp;

namespace {

bool measureMemory = false;

long residentKb()
{
    long kb = -1;
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
                break;
        std::fclose(status);
    }
    return kb;
}

// Waits for every loaded clip's decode: length() waits for the one it asks about.
void waitForDecodedClips()
{
    for (AudioEngine::Source source = 1;; ++source) {
        try {
            programAudio().engine().length(source);
        } catch (const std::invalid_argument &) {
            return; // past the last one
        } catch (const std::exception &) {
            // a clip that does not decode still counts as done
        }
    }
}

void ready()
{
    if (measureMemory) {
        std::printf("rss %ld\n", residentKb());
        std::fflush(stdout);
        QCoreApplication::quit();
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("ready %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    QCoreApplication::quit();
}

// Calls ready() once the first frame that shows the chosen widget has been painted: its paint
// event comes first, the paint of its children and the flush to the window follow in the same
// event, and the queued call runs after them. Both probes end here, so each is timed to a
// painted window.
class FirstFrame final : public QObject
{
public:
    explicit FirstFrame(std::function<bool(QObject *)> chosen)
        : _chosen(std::move(chosen))
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!_seen && event->type() == QEvent::Paint && _chosen(watched)) {
            _seen = true;
            QTimer::singleShot(0, this, ready);
        }
        return false;
    }

private:
    std::function<bool(QObject *)> _chosen;
    bool _seen = false;
};

} // namespace

int main(int argc, char **argv)
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    measureMemory = argc > 2 && std::strcmp(argv[2], "memory") == 0;
    if (bare) {
        QApplication app(argc, argv);
        QWidget window;
        window.setWindowTitle(QStringLiteral("bare"));
        // The size the application's window takes on this screen, so both paint as much.
        window.setGeometry(WindowPlacement::centred(MainWindow::preferredSize, {},
            QGuiApplication::primaryScreen()->availableGeometry(), WindowPlacement::assumedFrame));
        window.show();
        FirstFrame frame([&window](QObject *painted) { return painted == &window; });
        app.installEventFilter(&frame);
        return app.exec();
    }

    QCoreApplication::setOrganizationName(QStringLiteral("Blorptastic"));
    QCoreApplication::setApplicationName(QStringLiteral("Blorptastic"));
    // As main does.
    PlatformRegistration::registerAll(PlatformRegistration::defaultComponents());
    WaveformGenerator::preload();
    QApplication app(argc, argv);
    UiResources::preload();
    AudioSystem &audio = programAudio();
    audio.outputs().restorePreferences();
    ClipLevels::instance().restorePreferences();
    audio.engine().setLoadingDone(releaseAssetBundlePages);
    audio.engine().beginStart();
    SoundboardApp::applyTheme();
    SoundboardApp soundboard(audio.controls());
    soundboard.show();
    if (measureMemory) {
        SoundboardPageState *state = soundboard.page()->state();
        // When the engine has opened before the board asks for it, the whole catalogue loads
        // inside the board's constructor and its last change is over before anyone here can
        // listen: look at the state once the event loop runs, as well as on every change. Then
        // a moment for the work that follows the load burst to settle, as a program left
        // running would.
        const auto onChange = [state] {
            static bool seen = false;
            if (state->_isLoading || std::exchange(seen, true))
                return;
            waitForDecodedClips();
            QTimer::singleShot(3000, state, ready);
        };
        QObject::connect(state, &SoundboardPageState::changed, state, onChange);
        QTimer::singleShot(0, state, onChange);
        return app.exec();
    }
    // The board is shown once the catalogue has loaded: ready is its first frame.
    FirstFrame frame([](QObject *painted) { return qobject_cast<DesktopSoundboard *>(painted) != nullptr; });
    app.installEventFilter(&frame);
    return app.exec();
}
