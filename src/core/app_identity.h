#pragma once

#include <QCoreApplication>
#include <QString>

namespace blorp {

// The application's one name: window title, dialogs, the remote-control server's name, and the
// organisation and application under which the preferences store and the folders are kept.
namespace AppIdentity {

inline QString name()
{
    return QStringLiteral("Blorptastic");
}

// Names the process, before the first QSettings or QStandardPaths use.
inline void apply()
{
    QCoreApplication::setOrganizationName(name());
    QCoreApplication::setApplicationName(name());
}

} // namespace AppIdentity

} // namespace blorp
