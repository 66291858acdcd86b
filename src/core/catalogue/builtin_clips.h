#pragma once

#include <QStringList>

namespace blorp {

// File names of the clips shipped in the asset bundle under "assets/", unsorted.
const QStringList &builtinClipNames();

} // namespace blorp
