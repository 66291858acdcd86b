#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace blorp {

// Pure helpers of the HTTP layer: no sockets, no state, so they can be tested and fuzzed alone.

// A request target cut into its path (still percent-encoded, always starting with "/") and
// its query (without "?").
struct SplitTarget
{
    std::string path;
    std::string query;

    bool operator==(const SplitTarget &) const = default;
};

// Accepts origin-form ("/a?b"), absolute-form ("http://host/a?b") and "*". Nothing when the
// target is empty, has no usable scheme, or its path holds a broken escape or escapes that do
// not decode to UTF-8.
std::optional<SplitTarget> splitTarget(std::string_view target);

// The moment as an RFC 7231 IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the
// C locale (Qt sets it from the environment).
std::string httpDate(std::time_t moment);
// httpDate of now, made once a second per thread.
std::string currentHttpDate();

bool isAscii(std::string_view text);

// What the Transfer-Encoding of a request that has one (every such field, joined with commas)
// asks of the framing: 0 when it can be read ("chunked", once and last, alone), 400 when
// chunked is not the last coding, comes twice or the list is empty (the body's end cannot be
// known), 501 when a coding before chunked is one this server does not decode.
int transferCodingRefusal(std::string_view codings);

// The charset rule: answers are UTF-8, and say so once the body is not plain ASCII. Gives the
// Content-Type an answer goes out with, from the one the handler set (if any).
std::string contentTypeFor(const std::optional<std::string> &declared, std::string_view body);

// The head of an answer with a body of `contentLength` bytes, as Boost.Beast's serializer
// writes it after keep_alive() and content_length(): the status line, `headers` in their order,
// then the Connection header (the one given, else one where the keep-alive choice needs it), and
// Content-Length last. `version` is the request's (10 or 11).
std::string responseHead(int status, const std::vector<std::pair<std::string, std::string>> &headers,
    unsigned version, bool keepAlive, std::size_t contentLength);

} // namespace blorp
