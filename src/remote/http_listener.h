#pragma once

#include <QFuture>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace blorp {

// A small HTTP/1.1 server over Boost.Beast with one I/O thread of its own. It parses
// requests, hands them to a handler on the I/O thread and writes whatever answer the
// handler gives back, from any thread and at any later time. The layer itself answers
// requests it cannot parse (400), adds Content-Length, Date and X-Powered-By, applies
// the charset rule and leaves out the body of HEAD answers.
class HttpListener
{
public:
    // Limits of the layer: a request body may be at most this big, and a connection that
    // sends nothing (between requests or inside one) for this long is closed.
    static constexpr std::size_t bodyLimit = 1024 * 1024;
    static constexpr std::chrono::seconds idleTimeout{30};
    static constexpr const char *poweredBy = "Blorptastic (Boost.Beast)";

    struct Request
    {
        std::string method; // as sent, case kept
        std::string target; // as sent
        std::string path; // the target's path, still percent-encoded, always starting with "/"
        std::string query; // without "?"; empty when there is none
        std::string contentType;
        std::string body;
    };

    struct Response
    {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers; // later entries replace earlier ones
        std::string body;

        void setHeader(const std::string &name, const std::string &value);
        std::optional<std::string> header(const std::string &name) const;
    };

    // Callable from any thread, at most once. Calls after the connection has gone (or the
    // listener was closed or destroyed) are dropped.
    using Reply = std::function<void(Response)>;
    // Runs on the I/O thread; must not block.
    using Handler = std::function<void(Request, Reply)>;

    explicit HttpListener(Handler handler);
    // Closes every connection and joins the I/O thread (which never blocks, so this is quick).
    ~HttpListener();

    HttpListener(const HttpListener &) = delete;
    HttpListener &operator=(const HttpListener &) = delete;

    // Binds 0.0.0.0:port and starts accepting. The future yields false when binding failed
    // (the reason goes to errorString()).
    QFuture<bool> listen(std::uint16_t port);
    // Stops accepting and drops every open connection, including those whose answer is
    // still being prepared.
    QFuture<void> close();

    std::string errorString() const;

    // Runs `work` on the I/O thread; callable from any thread. Dropped once the listener
    // is being destroyed.
    void post(std::function<void()> work);

private:
    friend class Session;
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace blorp
