#include "ui/app/platform_registration.h"

#include "core/app_identity.h"
#include "core/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace blorp {

namespace PlatformRegistration {

namespace {

void ensureFolder(QStandardPaths::StandardLocation location, const char *what)
{
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty() || !QDir().mkpath(path))
        throw std::runtime_error(std::string("cannot create the ") + what + " folder"
            + (path.isEmpty() ? "" : " " + path.toStdString()));
}

} // namespace

std::vector<Component> defaultComponents()
{
    return {
        {QStringLiteral("file-open dialog"),
            [] {
                // Without a desktop portal or platform theme Qt's own dialog is used; nothing to
                // fail here beyond the folder it opens in.
                if (QStandardPaths::writableLocation(QStandardPaths::HomeLocation).isEmpty())
                    throw std::runtime_error("no home folder to open the dialog in");
            }},
        {QStringLiteral("application folders"),
            [] { ensureFolder(QStandardPaths::AppDataLocation, "application-support"); }},
        {QStringLiteral("preferences store"),
            [] {
                ensureFolder(QStandardPaths::AppConfigLocation, "preferences");
                // A FIFO or a device in the file's place would block the start. The file
                // itself is read later, on a worker (WaveformStore::preload).
                if (const QString problem = Preferences::writeProblem(); !problem.isEmpty())
                    throw std::runtime_error(problem.toStdString());
            }},
        {QStringLiteral("web-address opener"),
            [] {
#if defined(Q_OS_LINUX)
                if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
                    throw std::runtime_error("xdg-open was not found");
#endif
            }},
    };
}

int registerAll(const std::vector<Component> &components)
{
    int failures = 0;
    for (const Component &component : components) {
        try {
            component.setUp();
        } catch (const std::exception &error) {
            ++failures;
            std::fprintf(stderr,
                "%s: could not register the %s: %s. The application may not work as expected.\n",
                qPrintable(AppIdentity::name()), qPrintable(component.name), error.what());
        }
    }
    return failures;
}

} // namespace PlatformRegistration

} // namespace blorp
