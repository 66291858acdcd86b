#include <QResource>

extern "C" const unsigned char blorptastic_asset_bundle[];

namespace {
// Registered before main, so the bundle's files are under ":/assets/" from the start, and
// unregistered when the program ends, which frees Qt's record of it.
struct AssetBundle
{
    AssetBundle() { QResource::registerResource(blorptastic_asset_bundle); }
    ~AssetBundle() { QResource::unregisterResource(blorptastic_asset_bundle); }
};
const AssetBundle bundle;
} // namespace
