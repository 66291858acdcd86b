#include "asset_bundle.h"

#include <QResource>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>

extern "C" const unsigned char blorptastic_asset_bundle[];
extern "C" const unsigned char blorptastic_asset_bundle_end[];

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

void blorp::releaseAssetBundlePages()
{
#ifdef Q_OS_LINUX
    // Only whole pages inside the bundle, so nothing else of the program is touched.
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (std::uintptr_t(blorptastic_asset_bundle) + page - 1) & ~(page - 1);
    const std::uintptr_t end = std::uintptr_t(blorptastic_asset_bundle_end) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
#endif
}
