#pragma once

namespace blorp {

// Lets go of the memory pages of the built-in clips' encoded bytes, once they have been
// decoded: the bundle is read-only data of the program file, so the pages are only dropped
// from this process's resident set and read back from the file if anything reads them again.
void releaseAssetBundlePages();

} // namespace blorp
