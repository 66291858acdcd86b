#pragma once

#include <QString>

namespace blorp {

// What project() in the top-level CMakeLists.txt sets, and only there (version.cpp is made
// from version.cpp.in at configure time).
namespace Version {

QString number(); // "2.0.1"
QString homepage(); // the maker's web address
QString homepageDomain(); // its host, as links show it
// The desktop entry's name: Wayland's app id, the launcher's icon, the metadata's id.
QString appId();

} // namespace Version

} // namespace blorp
