#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace blorp {

// The application's asset bundle: "assets/NAME" is the resource ":/assets/NAME".
namespace AssetReader {

// The asset's bytes, or nothing when no asset has that path. Uncompressed assets are used in
// place, without a copy: the bundle stays mapped for the life of the process and is never
// written, so the bytes can be handed to other threads.
std::optional<QByteArray> read(const QString &assetPath);

} // namespace AssetReader

} // namespace blorp
