#include "remote/http_request_helpers.h"

#include "remote/percent_encoding.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ostream> // Boost's string_view prints through it, and its header does not include it

namespace blorp {

std::optional<SplitTarget> splitTarget(std::string_view target)
{
    std::string_view rest = target;
    if (rest == "*")
        return SplitTarget{"*", {}};
    if (rest.empty())
        return std::nullopt;
    if (rest.front() != '/') {
        // absolute-form: scheme "://" authority path
        const auto scheme = rest.find("://");
        if (scheme == std::string_view::npos || scheme == 0)
            return std::nullopt;
        for (char c : rest.substr(0, scheme)) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
                return std::nullopt;
        }
        rest.remove_prefix(scheme + 3);
        const auto pathStart = rest.find_first_of("/?");
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    }
    std::string_view path = rest;
    std::string_view query;
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        path = rest.substr(0, mark);
        query = rest.substr(mark + 1);
    }
    std::string normalisedPath;
    if (path.empty() || path.front() != '/')
        normalisedPath = '/';
    normalisedPath += path;

    const auto decoded = percentDecode(normalisedPath);
    if (!decoded || !isValidUtf8(*decoded))
        return std::nullopt;
    return SplitTarget{std::move(normalisedPath), std::string(query)};
}

std::string httpDate(std::time_t moment)
{
    static constexpr std::array<const char *, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char *, 12> months{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&moment, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
        months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string currentHttpDate()
{
    thread_local std::time_t cachedSecond = -1;
    thread_local std::string cached;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        cached = httpDate(now);
        cachedSecond = now;
    }
    return cached;
}

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isChunked(std::string_view coding)
{
    constexpr std::string_view chunked = "chunked";
    if (coding.size() != chunked.size())
        return false;
    for (std::size_t i = 0; i < coding.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(coding[i])) != chunked[i])
            return false;
    }
    return true;
}

} // namespace

int transferCodingRefusal(std::string_view codings)
{
    bool any = false;
    bool chunkedLast = false;
    bool unknown = false;
    std::size_t start = 0;
    while (start <= codings.size()) {
        const std::size_t comma = std::min(codings.find(',', start), codings.size());
        const std::string_view coding = trimmed(codings.substr(start, comma - start));
        start = comma + 1;
        if (coding.empty())
            continue; // the list rule allows empty elements
        if (chunkedLast)
            return 400; // something after chunked, or chunked twice
        any = true;
        if (isChunked(coding))
            chunkedLast = true;
        else
            unknown = true; // with parameters, "identity", gzip: nothing we decode
    }
    if (!any || !chunkedLast)
        return 400;
    return unknown ? 501 : 0;
}

bool isAscii(std::string_view text)
{
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

std::string contentTypeFor(const std::optional<std::string> &declared, std::string_view body)
{
    // An image is not text: it gets no charset.
    if (declared && declared->starts_with("image/"))
        return *declared;
    if (isAscii(body))
        return declared.value_or("text/plain");
    if (!declared)
        return "application/octet-stream; charset=utf-8";
    if (declared->find("charset") == std::string::npos)
        return *declared + "; charset=utf-8";
    return *declared;
}

std::string responseHead(int status, const std::vector<std::pair<std::string, std::string>> &headers,
    unsigned version, bool keepAlive, std::size_t contentLength)
{
    namespace http = boost::beast::http;
    const auto reason = http::obsolete_reason(http::int_to_status(unsigned(status)));
    std::string head;
    head.reserve(256);
    head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head.append(reason.data(), reason.size());
    head += "\r\n";
    const std::pair<std::string, std::string> *connection = nullptr;
    for (const auto &header : headers) {
        const auto &[name, value] = header;
        if (boost::beast::iequals(name, "Content-Length"))
            continue; // the layer's own, last
        if (boost::beast::iequals(name, "Connection")) {
            connection = &header; // set again by the keep-alive choice: after the others
            continue;
        }
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    // HTTP/1.1 keeps a connection unless told to close it, HTTP/1.0 closes it unless told to keep it.
    if (connection)
        head += connection->first + ": " + connection->second + "\r\n";
    else if (version >= 11 && !keepAlive)
        head += "Connection: close\r\n";
    else if (version < 11 && keepAlive)
        head += "Connection: keep-alive\r\n";
    head += "Content-Length: ";
    head += std::to_string(contentLength);
    head += "\r\n\r\n";
    return head;
}

} // namespace blorp
