#pragma once

// The listener's shared state, seen by the connection classes that live beside it.

#include "remote/http_listener.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace blorp {

// One open connection as the listener counts it: a keep-alive session or an event stream.
class HttpConnection
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~HttpConnection() = default;
    // Waiting for a request with nothing in hand: such a connection may be closed to make
    // room, the one that has waited longest first.
    virtual bool isIdle() const = 0;
    virtual Clock::time_point idleSince() const = 0;
    // Closes the socket; the listener has already forgotten this connection or is about to.
    virtual void shutdownSocket() = 0;
};

// Lets answers reach the I/O thread from any thread, and turns them away once the
// listener is gone.
struct ReplyGate
{
    std::mutex mutex;
    boost::asio::io_context *io = nullptr;
};

struct HttpListener::Impl
{
    // Declared first so that it is destroyed last: sockets need it.
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::shared_ptr<ReplyGate> gate = std::make_shared<ReplyGate>();
    Handler handler;
    std::chrono::milliseconds answerTimeout{HttpListener::answerTimeout};
    std::vector<std::pair<std::string, std::string>> refusalHeaders; // set before listen()
    // I/O thread only.
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    std::optional<boost::asio::steady_timer> retryTimer;
    std::unordered_set<std::shared_ptr<HttpConnection>> connections;
    std::atomic<std::size_t> maxConnections{HttpListener::maxConnectionsCeiling};
    std::atomic<std::size_t> connectionCount{0};
    mutable std::mutex errorMutex;
    std::string error;
    bool addressInUse = false;
    std::thread thread;

    void accept();
    void add(const std::shared_ptr<HttpConnection> &connection);
    void remove(const std::shared_ptr<HttpConnection> &connection);
    // The session has become this stream: same socket, same place under the cap.
    void replace(
        const std::shared_ptr<HttpConnection> &session, const std::shared_ptr<HttpConnection> &stream);
    // Closes the connection that has waited longest for a request; false when none waits.
    bool closeOldestIdle();
    void closeAll();
};

} // namespace blorp
