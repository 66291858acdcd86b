#pragma once

namespace blorp {

// SIGTERM, SIGINT and SIGHUP end the event loop as a normal quit does, so that what the program
// made on the sound server (the call microphone) is taken down before it ends. Call once, after
// the application object exists.
void quitOnSignals();

} // namespace blorp
