#pragma once

#include <QString>

namespace blorp {

// Whether a PipeWire daemon may be listening for this process, judged by its socket's place
// alone, as libpipewire looks for it: PIPEWIRE_REMOTE (a name, or an absolute path; else
// "pipewire-0") in PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR, and then in the system-wide
// folder. Making a PipeWire context costs tens of milliseconds (it reads its configuration and
// loads its modules), which a start without PipeWire need not pay. False only when no such
// socket is there.
bool pipeWireSocketMayExist(const QString &systemFolder = QStringLiteral("/run/pipewire"));

} // namespace blorp
