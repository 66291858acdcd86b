#include "core/openal_engine.h"
#include "ui/platform_registration.h"
#include "ui/soundboard_app.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Blorptastic"));
    QCoreApplication::setApplicationName(QStringLiteral("Blorptastic"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BLORPTASTIC_VERSION));
    PlatformRegistration::registerAll(PlatformRegistration::defaultComponents());

    // The audio device opens on a worker while the toolkit starts.
    OpenAlEngine::instance().beginStart();
    QApplication app(argc, argv);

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
