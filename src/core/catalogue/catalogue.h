#pragma once

#include "core/catalogue/sound_button.h"

#include <QStringList>

namespace blorp {

namespace Catalogue {

constexpr int pageSize = 16;
// The pages the board offers: the page keys 1 to 7 and the page bar's seven buttons.
constexpr int boardPages = 7;

// The display label made from a clip's file name.
QString createLabel(const QString &fileName);

// Sorted copy of the given file names, as SoundButtons with labels and asset paths.
SoundList buildSounds(QStringList fileNames);

// The catalogue cut into pages of pageSize; never empty (an empty catalogue is one empty page).
QList<SoundList> pages(const SoundList &sounds);

} // namespace Catalogue

} // namespace blorp
