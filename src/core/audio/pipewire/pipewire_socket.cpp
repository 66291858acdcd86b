#include "core/audio/pipewire/pipewire_socket.h"

#include <QFileInfo>

namespace blorp {

bool pipeWireSocketMayExist(const QString &systemFolder)
{
    QString name = qEnvironmentVariable("PIPEWIRE_REMOTE");
    if (name.isEmpty())
        name = QStringLiteral("pipewire-0");
    if (name.startsWith(QLatin1Char('/')))
        return QFileInfo::exists(name);
    QString folder;
    for (const char *variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"})
        if (qEnvironmentVariableIsSet(variable)) {
            folder = qEnvironmentVariable(variable);
            break;
        }
    // Without either, libpipewire looks in places of its own (the home folder): let it.
    if (folder.isEmpty())
        return true;
    return QFileInfo::exists(folder + QLatin1Char('/') + name)
        || QFileInfo::exists(systemFolder + QLatin1Char('/') + name);
}

} // namespace blorp
