#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace blorp {

// The key-value preferences store: QSettings under the application's name. QSettings reads
// its files as soon as it is made, and reading a FIFO or a device waits for a writer that may
// never come, so the store is opened only when each file it reads is a regular file or absent.
namespace Preferences {

// The user's preferences file, where QSettings keeps what the program writes.
QString filePath();

// Empty when the store can be opened; otherwise why not, naming the file.
QString problem();

// Empty when the store can be opened and written; otherwise why not, naming the file. Looks at
// the files only: nothing is read.
QString writeProblem();

// The store, or nullptr when problem() is not empty.
std::unique_ptr<QSettings> open();

} // namespace Preferences

} // namespace blorp
