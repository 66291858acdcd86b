// Start-up probe for bench/startup.py. Prints the CLOCK_MONOTONIC time, in nanoseconds, at
// which the program is ready, then quits:
//   bench_startup app    the real application root; ready = the catalogue has finished loading
//   bench_startup bare   a bare Qt Widgets window; ready = the window has been shown
#include "core/audio/audio_service.h"
#include "core/audio/mixer_engine.h"
#include "ui/app/platform_registration.h"
#include "ui/app/soundboard_app.h"
#include "ui/app/soundboard_page.h"
#include "ui/app/soundboard_page_state.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <ctime>

using namespace blorp;

namespace {

void ready()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("ready %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    if (bare) {
        QApplication app(argc, argv);
        QWidget window;
        window.setWindowTitle(QStringLiteral("bare"));
        window.resize(960, 800);
        window.show();
        QTimer::singleShot(0, &window, ready); // after the show has been processed
        return app.exec();
    }

    QCoreApplication::setOrganizationName(QStringLiteral("Blorptastic"));
    QCoreApplication::setApplicationName(QStringLiteral("Blorptastic"));
    PlatformRegistration::registerAll(PlatformRegistration::defaultComponents());
    // As main does.
    AudioService::setInstance(new AudioService(MixerEngine::application()));
    MixerEngine::application().beginStart();
    QApplication app(argc, argv);
    SoundboardApp::applyTheme();
    SoundboardApp soundboard;
    soundboard.show();
    SoundboardPageState *state = soundboard.page()->state();
    QObject::connect(state, &SoundboardPageState::changed, state, [state] {
        if (!state->_isLoading)
            QTimer::singleShot(0, state, ready);
    });
    return app.exec();
}
