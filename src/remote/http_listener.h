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

// The body of an answer that stays open and is written piece by piece (Server-Sent
// Events). Every operation runs on the listener's I/O thread.
class HttpStream
{
public:
    virtual ~HttpStream() = default;
    // Queues bytes for the client. A client that has not taken streamBacklog bytes yet,
    // or whose write has stalled for streamStallTimeout, is dropped: it never holds up others.
    virtual void send(std::string bytes) = 0;
    // Ends the stream and closes its connection.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Runs once, on the I/O thread, when the stream ends for any reason (client gone,
    // dropped, closed, listener closed). Set it before the stream can end: in onStream.
    virtual void setOnClosed(std::function<void()> onClosed) = 0;
    // Sends `bytes` whenever nothing else was sent for `period` (keeps idle streams alive).
    virtual void setHeartbeat(std::string bytes, std::chrono::milliseconds period) = 0;
};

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
    // What a connection may hold of a request not yet parsed (a head, a chunk line with its
    // extensions, a trailer): more is refused with 400, so memory stays bounded per connection.
    static constexpr std::size_t readBufferLimit = 64 * 1024;
    static constexpr std::size_t chunkExtensionLimit = 1024;
    // A request read in full gets its answer within this, or 503 and the connection closes.
    static constexpr std::chrono::seconds answerTimeout{30};
    // An event stream whose client has not acknowledged what was sent for this long is
    // dropped by the kernel (the client's link went down); idle streams are probed.
    static constexpr std::chrono::seconds streamUserTimeout{20};
    static constexpr const char *poweredBy = "Blorptastic (Boost.Beast)";
    static constexpr std::size_t streamBacklog = 64 * 1024;
    static constexpr std::chrono::seconds streamStallTimeout{10};
    // Open connections are capped at half the process's open-file limit (this many at
    // most); past the cap, the connection that has waited longest for its client (for a
    // request, or for the rest of one) is closed first.
    static constexpr std::size_t maxConnectionsCeiling = 4096;

    struct Request
    {
        std::string method; // as sent, case kept
        std::string target; // as sent
        std::string path; // the target's path, still percent-encoded, always starting with "/"
        std::string query; // without "?"; empty when there is none
        std::string contentType;
        std::string body;
        std::string remoteAddress; // the client's IP address, as text
    };

    struct Response
    {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers; // later entries replace earlier ones
        std::string body;
        // Makes the answer a stream: the head goes out without a length (the body ends
        // when the connection closes), `body` is ignored, and onStream gets the stream on
        // the I/O thread once the head is queued. Dropped unrun when the connection is gone.
        std::function<void(std::shared_ptr<HttpStream>)> onStream;

        void setHeader(const std::string &name, const std::string &value);
        std::optional<std::string> header(const std::string &name) const;
    };

    // Callable from any thread, at most once. Calls after the connection has gone (or the
    // listener was closed or destroyed) are dropped.
    using Reply = std::function<void(Response)>;
    // Runs on the I/O thread; must not block.
    using Handler = std::function<void(Request, Reply)>;

    // `answerDeadline`: see answerTimeout (tests give a shorter one).
    explicit HttpListener(Handler handler, std::chrono::milliseconds answerDeadline = answerTimeout);
    // Closes every connection and joins the I/O thread (which never blocks, so this is quick).
    ~HttpListener();

    HttpListener(const HttpListener &) = delete;
    HttpListener &operator=(const HttpListener &) = delete;

    // Headers for the answers to requests whose framing the layer refuses (a transfer coding
    // it cannot read: 400 or 501), so that they reach a browser page as the handler's own do.
    // Set before listen().
    void setRefusalHeaders(std::vector<std::pair<std::string, std::string>> headers);

    // Binds 0.0.0.0:port and starts accepting. The future yields false when binding failed
    // (the reason goes to errorString()).
    QFuture<bool> listen(std::uint16_t port);
    // Stops accepting and drops every open connection, including those whose answer is
    // still being prepared.
    QFuture<void> close();

    std::string errorString() const;
    // True when the last listen() failed because another socket holds the port.
    bool addressInUse() const;
    // The cap on open connections, fixed at listen() (see maxConnectionsCeiling).
    std::size_t maxConnections() const;
    // Open connections right now (streams included); callable from any thread.
    std::size_t connectionCount() const;

    // Runs `work` on the I/O thread; callable from any thread. Dropped once the listener
    // is being destroyed.
    void post(std::function<void()> work);

private:
    friend class HttpSession;
    friend class HttpEventStream;
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace blorp
