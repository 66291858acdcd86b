// The HTTP layer's pure helpers and the play-body reader on any bytes, in-process: whatever
// they accept must hold what the server relies on.
#include "remote/http_request_helpers.h"
#include "remote/percent_encoding.h"
#include "remote/play_body.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace blorp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);

    // A target that is accepted has a path the route table can use.
    if (const auto split = splitTarget(input)) {
        if (split->path != "*" && (split->path.empty() || split->path.front() != '/'))
            std::abort();
        const auto decoded = percentDecode(split->path);
        if (!decoded || !isValidUtf8(*decoded))
            std::abort();
        if (split->query.size() > input.size())
            std::abort();
    }

    // Every body that is not plain ASCII goes out saying it is UTF-8.
    const std::string type = contentTypeFor(std::nullopt, input);
    if (!isAscii(input) && type.find("charset=utf-8") == std::string::npos)
        std::abort();

    // The first line (up to 200 bytes) is the Content-Type, the rest the body: a name that is
    // read is never longer than the cut.
    const auto newline = input.find('\n');
    const std::string_view contentType = input.substr(0, std::min<std::size_t>(newline, 200));
    const std::string_view body
        = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    try {
        if (PlayBody::clientName(contentType, body).size() > PlayBody::maxClientNameLength)
            std::abort();
    } catch (const std::runtime_error &) {
        // refused: fine
    }
    return 0;
}
