#pragma once

#include <optional>
#include <string>

namespace blorp {

// The phone page at "/" and what a phone needs to put it on its home screen: the app's icon
// and a web app manifest that names the page, its colours and that icon.
namespace WebAppFiles {

// The page (remote_page_html.h) with the board's page size and colours filled in.
const std::string &remotePage();

// The app's icon as a PNG (the bundled "assets/app_icon.png"), or nothing when the bundle
// has none (programs that link no assets).
const std::optional<std::string> &iconPng();

// The manifest (JSON) for the page at "/", named after the server; it lists the icon at
// /icon.png with its size when there is one.
std::string manifest(const std::string &serverName);

} // namespace WebAppFiles

} // namespace blorp
