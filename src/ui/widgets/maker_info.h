#pragma once

#include <QString>

#include <string_view>

namespace blorp {

// Who makes the application: the web address that the links open and the share icon copies
// (the project's homepage), the domain shown as link text, and the copyright line of the dialogs.
namespace MakerInfo {

QString url();
QString domain();
inline constexpr std::string_view copyrightLine = "© 2025 Blorptastic Labs. All rights reserved.";

inline QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Opens the maker's web address in the default browser when the platform can open it;
// otherwise does nothing. Nobody waits for the browser and nothing is shown on failure.
void openMakerWebsite();

} // namespace MakerInfo

} // namespace blorp
