#include "asset_bundle.h"
#include "core/app_identity.h"
#include "core/audio/audio_outputs.h"
#include "core/audio/audio_service.h"
#include "core/audio/audio_system.h"
#include "core/audio/call_microphone.h"
#include "core/audio/clip_levels.h"
#include "core/audio/engine/mixer_engine.h"
#include "core/audio/output/sound_server.h"
#include "core/midi/midi_backend.h"
#include "core/version.h"
#include "core/waveform/waveform_generator.h"
#include "ui/app/platform_registration.h"
#include "ui/app/quit_on_signal.h"
#include "ui/app/single_instance.h"
#include "ui/app/soundboard_app.h"
#include "ui/board/board_remote_control.h"
#include "ui/widgets/ui_resources.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

using namespace blorp;
using namespace std::chrono_literals;

namespace {

// How long the command line waits for the sound server's list of outputs.
constexpr std::chrono::milliseconds serverPatience(1500);

// Chooses the output for this run: --output NAME over the saved choice. An unknown name is said
// on standard error and the system default plays instead.
void chooseOutput(const QCommandLineParser &parser, const QCommandLineOption &output, AudioSystem &audio)
{
    AudioOutputs &outputs = audio.outputs();
    outputs.restorePreferences();
    if (!parser.isSet(output))
        return;
    const QString name = parser.value(output);
    // A server that does not answer (yet) can say nothing against the name: it is waited for.
    const QStringList available = audio.engine().listOutputs(serverPatience);
    if (available.isEmpty() || available.contains(name)) {
        audio.engine().chooseOutput(name);
        return;
    }
    std::fprintf(stderr, "%s: no audio output named \"%s\"; playing on the system default. %s\n",
        qPrintable(AppIdentity::name()), qPrintable(name),
        available.isEmpty()
            ? "No outputs are available."
            : qPrintable(QStringLiteral("Outputs: %1.").arg(available.join(QStringLiteral(", ")))));
    audio.engine().chooseOutput(QString());
}

// Hands this start's request to the copy that runs already. 0 when it took it.
int handOverToRunningCopy(int argc, char **argv, const QString &instancePath, bool remoteControl)
{
    QCoreApplication app(argc, argv);
    SingleInstance::Request request;
    request.remoteControl = remoteControl;
    request.startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    request.activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (SingleInstance::handOver(instancePath, request, 10s)) {
        std::printf("%s is running already: brought its window to the front%s.\n",
            qPrintable(AppIdentity::name()),
            remoteControl ? " and asked it to switch the remote control on" : "");
        return 0;
    }
    std::fprintf(stderr, "Blorptastic is running already but does not answer.\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    AppIdentity::apply();
    QCoreApplication::setApplicationVersion(Version::number());
    PlatformRegistration::registerAll(PlatformRegistration::defaultComponents());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A desktop soundboard with a remote control for the local network."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption remoteControl(QStringLiteral("remote-control"),
        QStringLiteral("Start with the remote-control server switched on (port %1), as if its switch had "
                       "been pressed.")
            .arg(BoardRemoteControl::port));
    parser.addOption(remoteControl);
    const QCommandLineOption listOutputs(QStringLiteral("list-outputs"),
        QStringLiteral("Print the audio outputs that can be played on, one per line, and exit."));
    parser.addOption(listOutputs);
    const QCommandLineOption output(QStringLiteral("output"),
        QStringLiteral("Play on the audio output <name> (as --list-outputs prints it) instead of the one "
                       "chosen in the speaker menu."),
        QStringLiteral("name"));
    parser.addOption(output);
    const QCommandLineOption callMicrophone(QStringLiteral("call-microphone"),
        QStringLiteral(
            "Turn on the microphone for calls for this run: an input named \"Blorptastic Microphone\" "
            "that chat and recording programs record your microphone and the clips from."));
    parser.addOption(callMicrophone);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Errors are reported by process() below, once the application exists.
    const bool parsed = parser.parse(arguments);
    const bool onlyPrints
        = !parsed || parser.isSet(help) || parser.isSet(version) || parser.isSet(QStringLiteral("help-all"));

    std::unique_ptr<SingleInstance> instance;
    if (!onlyPrints) {
        if (parser.isSet(listOutputs)) {
            MixerEngine engine(makeServerOutput);
            const QStringList names = engine.listOutputs(serverPatience);
            for (const QString &name : names)
                std::printf("%s\n", qPrintable(name));
            // No server answered (a server lists at least its default output): said, not an
            // empty answer that looks like success.
            if (names.isEmpty())
                std::fprintf(stderr, "No sound server: playing silently\n");
            return 0;
        }
        // One window, one server: a second start brings the first copy's window forward.
        const QString instancePath = SingleInstance::defaultBasePath();
        if (instancePath.isEmpty()) {
            std::fprintf(stderr, "%s: no private folder for the running copy's lock; not looking for one.\n",
                qPrintable(AppIdentity::name()));
        } else {
            instance = std::make_unique<SingleInstance>(instancePath);
            if (!instance->claim())
                return handOverToRunningCopy(argc, argv, instancePath, parser.isSet(remoteControl));
        }
        // The preferences file, the waveform cache most of it, is read while the toolkit starts;
        // QSettings keeps it parsed for the later readers while it is unchanged on disk. The
        // cached waveforms are read on that worker too.
        WaveformGenerator::preload();
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "minimal"); // printing needs no display
    }
    QApplication app(argc, argv);
    // Ties the window to the installed desktop entry (Wayland's app id, the launcher's icon).
    QGuiApplication::setDesktopFileName(Version::appId());
    parser.process(app);
    // The program's audio lives until the process ends: the servers' threads may call into it
    // until then.
    static AudioSystem *const program
        = new AudioSystem(makeServerOutput, makeServerCallMicrophone, makeMidiBackend);
    AudioSystem &audio = *program;
    if (!onlyPrints) {
        UiResources::preload();
        chooseOutput(parser, output, audio);
        // The one playback service plays through the program's engine; the output opens on a
        // worker while the window is built.
        AudioService::useEngine(audio.engine());
        ClipLevels::instance().restorePreferences();
        // The built-in clips' encoded bytes are not needed once decoded.
        audio.engine().setLoadingDone(releaseAssetBundlePages);
        audio.engine().beginStart();
        // Nothing of ours stays on the sound server once the program is gone.
        quitOnSignals();
        QObject::connect(
            &app, &QCoreApplication::aboutToQuit, [&audio] { audio.callMicrophone().shutDown(); });
        // Only now, so that a signal from here on takes it down again.
        audio.callMicrophone().restorePreferences();
        if (parser.isSet(callMicrophone))
            audio.callMicrophone().setOn(true, false);
    }

    SoundboardApp::applyTheme();
    SoundboardApp soundboard(audio.controls(), {parser.isSet(remoteControl)});
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::requested, &app,
            [&soundboard](const SingleInstance::Request &request) { soundboard.answerLaterStart(request); });
        instance->listen();
    }
    soundboard.show();
    const int status = app.exec();
    instance.reset(); // its socket goes before the application object
    return status;
}
