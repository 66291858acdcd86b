#pragma once

#include <QStringList>

// File names of the clips shipped in the asset bundle under "assets/", unsorted.
const QStringList &builtinClipNames();
