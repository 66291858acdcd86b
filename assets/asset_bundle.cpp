#include <QResource>

extern "C" const unsigned char blorptastic_asset_bundle[];

namespace {
// Runs before main: the bundle's files appear under ":/assets/".
const bool registered = QResource::registerResource(blorptastic_asset_bundle);
} // namespace
