#include "remote/web_app_files.h"

#include "core/catalogue/asset_reader.h"
#include "core/catalogue/catalogue.h"
#include "core/palette.h"
#include "remote/remote_page_html.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace blorp::WebAppFiles {

namespace {

// A PNG's width and height, from its header's first chunk (IHDR).
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::string &png)
{
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    const auto word = [&png](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(png[at + i]);
        return value;
    };
    return std::pair{word(16), word(20)};
}

// "#rrggbb" for an opaque palette colour.
std::string cssColor(std::uint32_t argb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", unsigned(argb & 0xFFFFFFu));
    return text;
}

void replaceAll(std::string &text, const std::string &marker, const std::string &value)
{
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
}

} // namespace

const std::string &remotePage()
{
    static const std::string page = [] {
        const std::pair<const char *, std::uint32_t> palette[] = {{"screen", Colors::screenBackground},
            {"bar", Colors::barBackground}, {"panel", Colors::panelBackground}, {"gold", Colors::gold},
            {"clip-top", Colors::clipTop}, {"clip-bottom", Colors::clipBottom}, {"page-top", Colors::pageTop},
            {"page-bottom", Colors::pageBottom}, {"page-active-top", Colors::pageActiveTop},
            {"page-active-bottom", Colors::pageActiveBottom}, {"glow", Colors::activeGlow},
            {"red", Colors::playheadRed}, {"random-top", Colors::randomTop},
            {"random-bottom", Colors::randomBottom}, {"replay-top", Colors::replayTop},
            {"replay-bottom", Colors::replayBottom}, {"on", Colors::serverOn}, {"off", Colors::serverOff},
            {"empty", Colors::emptyCell}, {"error", Colors::errorRed}};
        std::string variables;
        for (const auto &[name, color] : palette)
            variables
                += std::string(variables.empty() ? "" : " ") + "--" + name + ": " + cssColor(color) + ";";
        std::string text = remotePageTemplate;
        replaceAll(text, "@PALETTE@", variables);
        replaceAll(text, "@BAR@", cssColor(Colors::barBackground));
        replaceAll(text, "@PAGE_SIZE@", std::to_string(Catalogue::pageSize));
        return text;
    }();
    return page;
}

const std::optional<std::string> &iconPng()
{
    // Read once, on whichever thread asks first; the bundle never changes.
    static const std::optional<std::string> icon = []() -> std::optional<std::string> {
        const std::optional<QByteArray> bytes = AssetReader::read(QStringLiteral("assets/app_icon.png"));
        if (!bytes || !pngSize(bytes->toStdString()))
            return std::nullopt;
        return bytes->toStdString();
    }();
    return icon;
}

std::string manifest(const std::string &serverName)
{
    nlohmann::ordered_json icons = nlohmann::ordered_json::array();
    if (const auto &icon = iconPng()) {
        const auto [width, height] = *pngSize(*icon);
        icons.push_back(
            {{"src", "/icon.png"}, {"sizes", std::to_string(width) + "x" + std::to_string(height)},
                {"type", "image/png"}, {"purpose", "any"}});
    }
    // The page's own colours: its background and its header bar.
    const nlohmann::ordered_json manifest{{"name", serverName + " Remote"}, {"short_name", serverName},
        {"start_url", "/"}, {"scope", "/"}, {"display", "standalone"},
        {"background_color", cssColor(Colors::screenBackground)},
        {"theme_color", cssColor(Colors::barBackground)}, {"icons", icons}};
    return manifest.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace blorp::WebAppFiles
