#include "core/app_identity.h"
#include "core/openal_engine.h"
#include "ui/app/platform_registration.h"
#include "ui/app/soundboard_app.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstring>

using namespace blorp;

namespace {

// --help and --version print and exit: no need to open the audio device for them.
bool onlyPrints(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char *option : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    AppIdentity::apply();
    QCoreApplication::setApplicationVersion(QStringLiteral(BLORPTASTIC_VERSION));
    PlatformRegistration::registerAll(PlatformRegistration::defaultComponents());

    // The audio device opens on a worker while the toolkit starts.
    if (!onlyPrints(argc, argv))
        OpenAlEngine::instance().beginStart();
    else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "minimal"); // printing needs no display
    QApplication app(argc, argv);
    // Ties the window to the installed desktop entry (Wayland's app id, the launcher's icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("app.blorptastic.Blorptastic"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A desktop soundboard with a remote control for the local network."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption remoteControl(QStringLiteral("remote-control"),
        QStringLiteral("Start with the remote-control server switched on (port 8420), as if its switch had "
                       "been pressed."));
    parser.addOption(remoteControl);
    parser.process(app);

    SoundboardApp::applyTheme();
    SoundboardApp soundboard({parser.isSet(remoteControl)});
    soundboard.show();
    return app.exec();
}
