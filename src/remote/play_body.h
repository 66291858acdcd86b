#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace blorp {

// The body of a play or stop request: optional JSON text naming the client.
class PlayBody
{
public:
    // Client names longer than this are cut (in characters).
    static constexpr qsizetype maxClientNameLength = 64;
    static constexpr const char *unknownClient = "Unknown Remote";

    // The "charset" parameter of a Content-Type, unquoted; nothing when there is none.
    static std::optional<std::string> charsetOf(std::string_view contentType);

    // The client name the body carries ("Unknown Remote" for none). Throws std::runtime_error
    // with a description when the body is not what it must be: a charset nobody knows, text
    // that does not decode, anything but a JSON object, or a "clientName" that is neither a
    // string nor null.
    static QString clientName(std::string_view contentType, std::string_view body);
};

} // namespace blorp
