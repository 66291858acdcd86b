/*
 * Serves one server-sent event connection. send() queues bytes and flush() writes them one batch
 * at a time; a heartbeat timer sends the keep-alive text after a quiet period, and a read loop
 * only notices the client leaving. Any error leads to finish(), which detaches the stream from the
 * listener once and closes the socket. Async handlers hold a shared reference, so the object
 * outlives its pending reads and writes.
 */
#include "remote/http_event_stream.h"

#include <boost/asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace blorp {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

HttpEventStream::HttpEventStream(HttpListener::Impl *listener, beast::tcp_stream stream)
    : _listener(listener)
    , _stream(std::move(stream))
    , _heartbeatTimer(_stream.get_executor())
{
    // No deadline while idle; flush() sets one only while a write is in progress.
    _stream.expires_never();
    // A client whose link went down never says so: the heartbeats it does not acknowledge
    // end the connection after streamUserTimeout, and keep-alive probes cover the gaps.
    const int fd = _stream.socket().native_handle();
    // Keep-alive probes start after 10 s of silence and repeat every 5 s; 2 unanswered probes end
    // the link, about 20 s in all.
    const int on = 1;
    const int idle = 10;
    const int interval = 5;
    const int probes = 2;
    // TCP_USER_TIMEOUT takes milliseconds and bounds how long sent data may stay unacknowledged.
    const unsigned userTimeout = unsigned(
        std::chrono::duration_cast<std::chrono::milliseconds>(HttpListener::streamUserTimeout).count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

void HttpEventStream::start()
{
    watchForHangUp();
}

void HttpEventStream::shutdownSocket()
{
    if (!_closed) {
        _closed = true;
        beast::error_code ignored;
        _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        _stream.socket().close(ignored);
        _heartbeatTimer.cancel();
    }
    // Taken out before the call, so the callback runs at most once even if it calls back in.
    if (auto onClosed = std::exchange(_onClosed, nullptr))
        onClosed();
}

void HttpEventStream::send(std::string bytes)
{
    if (_closed)
        return;
    // Only the unsent backlog counts, not the batch already being written.
    if (_pending.size() + bytes.size() > HttpListener::streamBacklog)
        return finish(); // a reader this far behind is dropped
    _pending += bytes;
    if (!_writing)
        flush();
}

void HttpEventStream::setOnClosed(std::function<void()> onClosed)
{
    // A callback registered on a closed stream runs at once, so its owner still hears of the
    // close.
    if (_closed) {
        if (onClosed)
            onClosed();
        return;
    }
    _onClosed = std::move(onClosed);
}

void HttpEventStream::setHeartbeat(std::string bytes, std::chrono::milliseconds period)
{
    _heartbeat = std::move(bytes);
    _heartbeatPeriod = period;
    armHeartbeat();
}

// A stream reads nothing more, but learns this way that the client went away.
void HttpEventStream::watchForHangUp()
{
    _stream.socket().async_read_some(
        asio::buffer(_discard), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->finish();
            self->watchForHangUp();
        });
}

void HttpEventStream::flush()
{
    if (_closed || _writing || _pending.empty()) {
        if (!_writing)
            _stream.expires_never();
        return;
    }
    // The batch moves to _inFlight, which stays unchanged until the write completes, while send()
    // keeps appending to _pending.
    _inFlight = std::move(_pending);
    _pending.clear();
    _writing = true;
    _lastSend = Clock::now();
    _stream.expires_after(HttpListener::streamStallTimeout);
    asio::async_write(
        _stream, asio::buffer(_inFlight), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->_writing = false;
            if (ec)
                return self->finish();
            self->flush();
        });
}

void HttpEventStream::armHeartbeat()
{
    if (_closed || _heartbeatPeriod.count() <= 0)
        return;
    _heartbeatTimer.expires_at(_lastSend + _heartbeatPeriod);
    // A weak reference: a waiting timer does not keep the stream alive.
    _heartbeatTimer.async_wait([weak = weak_from_this()](beast::error_code ec) {
        auto self = weak.lock();
        if (ec || !self || self->_closed)
            return;
        // A send since arming moves _lastSend on: with a 15 s period and a send 10 s in, the timer
        // finds only 5 s and rearms for 15 s after that send.
        if (Clock::now() - self->_lastSend >= self->_heartbeatPeriod) {
            self->_lastSend = Clock::now();
            self->send(self->_heartbeat);
        }
        self->armHeartbeat();
    });
}

void HttpEventStream::finish()
{
    auto self = shared_from_this(); // the listener may hold the last reference
    if (auto *listener = std::exchange(_listener, nullptr))
        listener->remove(self);
    shutdownSocket();
}

} // namespace blorp
