#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

namespace blorp {

// The views' compiled-in icons, the application icon and the fonts they share.
namespace UiResources {

// Registers the icons of the ui library (a static library, so its resources need an
// explicit call). Cheap and idempotent; every accessor below calls it.
void initUiResources();

// A white icon of src/ui/resources ("replay", "shuffle", "share", "wifi", "wifi_off",
// "close", "developer_mode", "save", "folder_open", "delete_forever", "exit", "info"),
// rendered sharp at `size` logical pixels for the given device pixel ratio.
QPixmap icon(const QString &name, int size, qreal devicePixelRatio = 1.0);
// The same icon in `colour`.
QPixmap icon(const QString &name, int size, qreal devicePixelRatio, const QColor &colour);

// Starts, on a worker thread, what the first window needs from the toolkit and would otherwise
// wait for on the UI thread: decoding the application icon and filling the font database. Call
// once the QApplication exists; it waits for the worker before it goes.
void preload();

// The application icon asset; a null pixmap when the asset bundle is not linked in.
const QPixmap &appIcon();

// The fontconfig "monospace" family at the given pixel size.
QFont monospaceFont(int pixelSize, bool bold = false);

} // namespace UiResources

} // namespace blorp
