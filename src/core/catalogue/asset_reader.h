#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace blorp {

// The application's asset bundle: "assets/NAME" is the resource ":/assets/NAME".
namespace AssetReader {

// What every asset path begins with.
inline const QString &folder()
{
    static const QString prefix = QStringLiteral("assets/");
    return prefix;
}

// The asset path of a file in the bundle: "assets/" + fileName.
inline QString pathOf(const QString &fileName)
{
    return folder() + fileName;
}

// The asset's bytes, or nothing when no asset has that path. Uncompressed assets are used in
// place, without a copy: the bundle stays mapped for the life of the process and is never
// written, so the bytes can be handed to other threads.
std::optional<QByteArray> read(const QString &assetPath);

} // namespace AssetReader

} // namespace blorp
