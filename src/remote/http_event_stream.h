#pragma once

#include "remote/http_listener_impl.h"

#include <boost/beast/core/tcp_stream.hpp>

#include <array>

namespace blorp {

// A Server-Sent Events body: takes the connection over from its session once the answer's
// head is written, and from then on only writes (and watches for the client hanging up).
class HttpEventStream : public HttpStream,
                        public HttpConnection,
                        public std::enable_shared_from_this<HttpEventStream>
{
public:
    HttpEventStream(HttpListener::Impl *listener, boost::beast::tcp_stream stream);

    // Starts watching for the client hanging up and the heartbeat timer.
    void start();

    // HttpConnection
    bool isIdle() const override { return false; }
    Clock::time_point idleSince() const override { return _lastSend; }
    void shutdownSocket() override;

    // HttpStream
    void send(std::string bytes) override;
    void close() override { finish(); }
    bool isOpen() const override { return !_closed; }
    void setOnClosed(std::function<void()> onClosed) override;
    void setHeartbeat(std::string bytes, std::chrono::milliseconds period) override;

private:
    void watchForHangUp();
    void flush();
    void armHeartbeat();
    void finish();

    HttpListener::Impl *_listener;
    boost::beast::tcp_stream _stream;
    boost::asio::steady_timer _heartbeatTimer;
    bool _closed = false;
    bool _writing = false;
    std::string _pending;
    std::string _inFlight;
    std::array<char, 512> _discard{};
    std::function<void()> _onClosed;
    std::string _heartbeat;
    std::chrono::milliseconds _heartbeatPeriod{0};
    Clock::time_point _lastSend = Clock::now();
};

} // namespace blorp
