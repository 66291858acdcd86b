#include "remote/http_listener.h"

#include "remote/once_result.h"
#include "remote/percent_encoding.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace blorp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

// Asio does not open sockets close-on-exec: without it, every program started while the
// server runs (a browser opened by a link, say) would keep the port bound after stop.
void closeOnExec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

std::string_view view(beast::string_view text)
{
    return {text.data(), text.size()};
}

bool isAscii(const std::string &text)
{
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// The target's path with well-formed escapes that decode to UTF-8, or nothing.
std::optional<std::pair<std::string, std::string>> splitTarget(std::string_view target)
{
    std::string_view rest = target;
    if (rest == "*")
        return std::pair<std::string, std::string>{"*", {}};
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
    std::string normalisedPath
        = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);

    const auto decoded = percentDecode(normalisedPath);
    if (!decoded || !isValidUtf8(*decoded))
        return std::nullopt;
    return std::pair{normalisedPath, std::string(query)};
}

// Half the open-file limit, so that the rest of the program keeps descriptors to work with.
std::size_t connectionCap()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return HttpListener::maxConnectionsCeiling;
    return std::clamp<std::size_t>(limit.rlim_cur / 2, 16, HttpListener::maxConnectionsCeiling);
}

// RFC 7231 IMF-fixdate, independent of the C locale (Qt sets it from the environment).
std::string httpDate()
{
    static constexpr std::array<const char *, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char *, 12> months{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    thread_local std::time_t cachedSecond = -1;
    thread_local std::string cached;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        char text[40];
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
            utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
        cached = text;
        cachedSecond = now;
    }
    return cached;
}

} // namespace

void HttpListener::Response::setHeader(const std::string &name, const std::string &value)
{
    for (auto &header : headers) {
        if (equalsIgnoringCase(header.first, name)) {
            header.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::optional<std::string> HttpListener::Response::header(const std::string &name) const
{
    for (const auto &header : headers) {
        if (equalsIgnoringCase(header.first, name))
            return header.second;
    }
    return std::nullopt;
}

// Lets answers reach the I/O thread from any thread, and turns them away once the
// listener is gone.
struct ReplyGate
{
    std::mutex mutex;
    asio::io_context *io = nullptr;
};

class Session;

struct HttpListener::Impl
{
    // Declared first so that it is destroyed last: sockets need it.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::shared_ptr<ReplyGate> gate = std::make_shared<ReplyGate>();
    Handler handler;
    // I/O thread only.
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> retryTimer;
    std::unordered_set<std::shared_ptr<Session>> sessions;
    std::atomic<std::size_t> maxConnections{HttpListener::maxConnectionsCeiling};
    std::atomic<std::size_t> connectionCount{0};
    mutable std::mutex errorMutex;
    std::string error;
    bool addressInUse = false;
    std::thread thread;

    void accept();
    void add(const std::shared_ptr<Session> &session);
    void remove(const std::shared_ptr<Session> &session);
    // Closes the connection that has waited longest for a request; false when none waits.
    bool closeOldestIdle();
    void closeAll();
};

class Session : public HttpStream, public std::enable_shared_from_this<Session>
{
public:
    using Clock = std::chrono::steady_clock;

    Session(HttpListener::Impl *listener, tcp::socket socket)
        : _listener(listener)
        , _stream(std::move(socket))
        , _heartbeatTimer(_stream.get_executor())
    { }

    void start() { readNext(); }

    // Waiting for a request (or for the rest of its head) with nothing in hand: such a
    // connection may be closed to make room, the one idle longest first.
    bool isIdle() const { return _waiting && !_closed; }
    Clock::time_point idleSince() const { return _idleSince; }

    // Closes the socket; the listener has already forgotten this session or is about to.
    void shutdownSocket()
    {
        if (!_closed) {
            _closed = true;
            beast::error_code ignored;
            _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            _stream.socket().close(ignored);
            _heartbeatTimer.cancel();
        }
        if (auto onClosed = std::exchange(_onClosed, nullptr))
            onClosed();
    }

    // HttpStream
    void send(std::string bytes) override
    {
        if (!_streaming || _closed)
            return;
        if (_pending.size() + bytes.size() > HttpListener::streamBacklog)
            return finish(); // a reader this far behind is dropped
        _pending += bytes;
        if (!_writing)
            flushStream();
    }
    void close() override { finish(); }
    bool isOpen() const override { return _streaming && !_closed; }
    void setOnClosed(std::function<void()> onClosed) override
    {
        if (_closed) {
            if (onClosed)
                onClosed();
            return;
        }
        _onClosed = std::move(onClosed);
    }
    void setHeartbeat(std::string bytes, std::chrono::milliseconds period) override
    {
        _heartbeat = std::move(bytes);
        _heartbeatPeriod = period;
        armHeartbeat();
    }

private:
    void readNext()
    {
        _waiting = true;
        _idleSince = Clock::now();
        _parser.emplace();
        _parser->body_limit(HttpListener::bodyLimit);
        _stream.expires_after(HttpListener::idleTimeout);
        http::async_read_header(_stream, _buffer, *_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec)
    {
        _waiting = false;
        if (ec)
            return onReadError(ec);
        const auto &request = _parser->get();
        const auto expect = request[http::field::expect];
        if (equalsIgnoringCase(view(expect), "100-continue") && request.version() >= 11) {
            static const std::string continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(_stream, asio::buffer(continueLine),
                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (ec)
                        return self->finish();
                    self->readBody();
                });
            return;
        }
        readBody();
    }

    void readBody()
    {
        _stream.expires_after(HttpListener::idleTimeout);
        http::async_read(
            _stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->onReadError(ec);
                self->onRequest();
            });
    }

    void onReadError(beast::error_code ec)
    {
        if (_closed || ec == asio::error::operation_aborted)
            return finish();
        if (ec == http::error::body_limit)
            return answerAndClose(413, "Payload Too Large");
        if (ec == http::error::header_limit)
            return answerAndClose(431, "Request Header Fields Too Large");
        // Any other parse failure of a message that has begun is the client's fault.
        if (ec.category() == http::make_error_code(http::error::bad_target).category()
            && ec != http::error::end_of_stream && ec != http::error::partial_message)
            return answerAndClose(400, "Bad Request");
        finish(); // end of stream, time-out, reset: nothing to answer
    }

    void onRequest()
    {
        _stream.expires_never();
        auto &message = _parser->get();
        _isHead = message.method() == http::verb::head;
        _keepAlive = message.keep_alive();
        _version = message.version();

        const auto split = splitTarget(view(message.target()));
        if (!split)
            return answerAndClose(400, "Bad Request");

        HttpListener::Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.path = split->first;
        request.query = split->second;
        request.contentType = std::string(message[http::field::content_type]);
        request.body = std::move(message.body());

        std::weak_ptr<Session> weak = shared_from_this();
        auto gate = _listener->gate;
        auto answered = std::make_shared<std::atomic_bool>(false);
        HttpListener::Reply reply = [weak, gate, answered](HttpListener::Response response) {
            if (answered->exchange(true))
                return;
            std::lock_guard lock(gate->mutex);
            if (!gate->io)
                return;
            asio::post(*gate->io, [weak, response = std::move(response)]() mutable {
                if (auto self = weak.lock())
                    self->respond(std::move(response));
            });
        };
        try {
            _listener->handler(std::move(request), std::move(reply));
        } catch (...) {
            answerAndClose(500, "Internal Server Error");
        }
    }

    // The headers every answer gets from the layer.
    static void completeHeaders(HttpListener::Response &response)
    {
        // Charset rule: bodies are UTF-8, and say so once they are not plain ASCII.
        auto contentType = response.header("Content-Type");
        if (!isAscii(response.body)) {
            if (!contentType)
                response.setHeader("Content-Type", "application/octet-stream; charset=utf-8");
            else if (contentType->find("charset") == std::string::npos)
                response.setHeader("Content-Type", *contentType + "; charset=utf-8");
        } else if (!contentType) {
            response.setHeader("Content-Type", "text/plain");
        }
        if (!response.header("Date"))
            response.setHeader("Date", httpDate());
        if (!response.header("X-Powered-By"))
            response.setHeader("X-Powered-By", HttpListener::poweredBy);
    }

    void respond(HttpListener::Response response)
    {
        if (_closed)
            return;
        if (response.onStream)
            return respondWithStream(std::move(response));
        completeHeaders(response);

        _answer.emplace();
        auto &answer = *_answer;
        answer.version(_version);
        answer.result(static_cast<unsigned>(response.status));
        for (const auto &[name, value] : response.headers)
            answer.set(name, value);
        answer.keep_alive(_keepAlive);
        answer.content_length(response.body.size());
        if (!_isHead)
            answer.body() = std::move(response.body);
        write(!_keepAlive);
    }

    void respondWithStream(HttpListener::Response response)
    {
        auto onStream = std::move(response.onStream);
        response.body.clear();
        completeHeaders(response);
        _head.emplace();
        _head->version(_version);
        _head->result(static_cast<unsigned>(response.status));
        for (const auto &[name, value] : response.headers)
            _head->set(name, value);
        // No length: the body runs until the connection closes.
        _head->keep_alive(false);
        _streaming = true;
        _lastSend = Clock::now();
        beast::error_code ignored;
        // A small kernel buffer, so that a client that stops reading shows up in the backlog.
        _stream.socket().set_option(asio::socket_base::send_buffer_size(32 * 1024), ignored);

        _headSerializer.emplace(*_head);
        _writing = true;
        _stream.expires_after(HttpListener::streamStallTimeout);
        http::async_write_header(
            _stream, *_headSerializer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->_writing = false;
                if (ec)
                    return self->finish();
                self->flushStream();
            });
        watchForHangUp();
        onStream(shared_from_this());
    }

    // A stream reads nothing more, but learns this way that the client went away.
    void watchForHangUp()
    {
        _stream.socket().async_read_some(
            asio::buffer(_discard), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->finish();
                self->watchForHangUp();
            });
    }

    void flushStream()
    {
        if (_closed || _writing || _pending.empty()) {
            if (!_writing)
                _stream.expires_never();
            return;
        }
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
                self->flushStream();
            });
    }

    void armHeartbeat()
    {
        if (_closed || _heartbeatPeriod.count() <= 0)
            return;
        _heartbeatTimer.expires_at(_lastSend + _heartbeatPeriod);
        _heartbeatTimer.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->_closed)
                return;
            if (Clock::now() - self->_lastSend >= self->_heartbeatPeriod) {
                self->_lastSend = Clock::now();
                self->send(self->_heartbeat);
            }
            self->armHeartbeat();
        });
    }

    void answerAndClose(int status, const char *text)
    {
        _keepAlive = false;
        _isHead = false;
        _version = 11;
        HttpListener::Response response;
        response.status = status;
        response.body = text;
        response.setHeader("Connection", "close");
        respond(std::move(response));
    }

    void write(bool closeAfter)
    {
        _stream.expires_after(HttpListener::idleTimeout);
        // A HEAD answer keeps its Content-Length but carries no body: serialise the header only.
        auto &answer = *_answer;
        _serializer.emplace(answer);
        if (_isHead) {
            http::async_write_header(_stream, *_serializer,
                [self = shared_from_this(), closeAfter](
                    beast::error_code ec, std::size_t) { self->afterWrite(ec, closeAfter); });
        } else {
            http::async_write(_stream, *_serializer,
                [self = shared_from_this(), closeAfter](
                    beast::error_code ec, std::size_t) { self->afterWrite(ec, closeAfter); });
        }
    }

    void afterWrite(beast::error_code ec, bool closeAfter)
    {
        _serializer.reset();
        _answer.reset();
        if (ec || closeAfter || _closed) {
            beast::error_code ignored;
            _stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return finish();
        }
        readNext();
    }

    void finish()
    {
        auto self = shared_from_this(); // the listener may hold the last reference
        if (auto *listener = std::exchange(_listener, nullptr))
            listener->remove(self);
        shutdownSocket();
    }

    HttpListener::Impl *_listener;
    beast::tcp_stream _stream;
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
    std::optional<http::response<http::string_body>> _answer;
    std::optional<http::response_serializer<http::string_body>> _serializer;
    bool _isHead = false;
    bool _keepAlive = false;
    unsigned _version = 11;
    bool _closed = false;
    bool _waiting = false;
    Clock::time_point _idleSince = Clock::now();
    // Stream mode.
    bool _streaming = false;
    bool _writing = false;
    std::optional<http::response<http::empty_body>> _head;
    std::optional<http::response_serializer<http::empty_body>> _headSerializer;
    std::string _pending;
    std::string _inFlight;
    std::array<char, 512> _discard{};
    std::function<void()> _onClosed;
    asio::steady_timer _heartbeatTimer;
    std::string _heartbeat;
    std::chrono::milliseconds _heartbeatPeriod{0};
    Clock::time_point _lastSend = Clock::now();
};

void HttpListener::Impl::add(const std::shared_ptr<Session> &session)
{
    sessions.insert(session);
    connectionCount = sessions.size();
}

void HttpListener::Impl::remove(const std::shared_ptr<Session> &session)
{
    sessions.erase(session);
    connectionCount = sessions.size();
}

bool HttpListener::Impl::closeOldestIdle()
{
    std::shared_ptr<Session> oldest;
    for (const auto &session : sessions) {
        if (session->isIdle() && (!oldest || session->idleSince() < oldest->idleSince()))
            oldest = session;
    }
    if (!oldest)
        return false;
    remove(oldest);
    oldest->shutdownSocket();
    return true;
}

void HttpListener::Impl::accept()
{
    if (!acceptor)
        return;
    acceptor->async_accept(io, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor)
            return;
        if (ec) {
            // Out of descriptors: make room from the idle ones, else try again shortly
            // instead of spinning.
            if ((ec == asio::error::no_descriptors || ec.value() == ENFILE) && closeOldestIdle())
                return accept();
            retryTimer.emplace(io, std::chrono::milliseconds(100));
            retryTimer->async_wait([this](beast::error_code waitError) {
                if (!waitError)
                    accept();
            });
            return;
        }
        if (sessions.size() >= maxConnections && !closeOldestIdle()) {
            // Every connection is busy: this one cannot be served now.
            beast::error_code ignored;
            socket.close(ignored);
            return accept();
        }
        closeOnExec(socket.native_handle());
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<Session>(this, std::move(socket));
        add(session);
        session->start();
        accept();
    });
}

void HttpListener::Impl::closeAll()
{
    beast::error_code ignored;
    if (acceptor)
        acceptor->close(ignored);
    acceptor.reset();
    if (retryTimer)
        retryTimer->cancel();
    auto open = std::move(sessions);
    sessions.clear();
    connectionCount = 0;
    for (const auto &session : open)
        session->shutdownSocket();
}

HttpListener::HttpListener(Handler handler)
    : d(std::make_shared<Impl>())
{
    d->handler = std::move(handler);
    d->gate->io = &d->io;
    d->thread = std::thread([impl = d.get()] { impl->io.run(); });
}

HttpListener::~HttpListener()
{
    {
        std::lock_guard lock(d->gate->mutex);
        d->gate->io = nullptr;
    }
    d->work.reset();
    d->io.stop();
    if (d->thread.joinable())
        d->thread.join();
    // The I/O thread is gone: its state may be touched from here.
    d->closeAll();
}

QFuture<bool> HttpListener::listen(std::uint16_t port)
{
    auto result = std::make_shared<OnceResult<bool>>(false);
    asio::post(d->io, [impl = d.get(), port, result] {
        try {
            tcp::acceptor acceptor(impl->io);
            const tcp::endpoint endpoint(tcp::v4(), port);
            acceptor.open(endpoint.protocol());
            closeOnExec(acceptor.native_handle());
            acceptor.set_option(asio::socket_base::reuse_address(true));
            {
                std::lock_guard lock(impl->errorMutex);
                impl->addressInUse = false;
            }
            acceptor.bind(endpoint);
            acceptor.listen(asio::socket_base::max_listen_connections);
            impl->maxConnections = connectionCap();
            impl->acceptor.emplace(std::move(acceptor));
            impl->accept();
            result->set(true);
        } catch (const boost::system::system_error &error) {
            {
                std::lock_guard lock(impl->errorMutex);
                impl->error = error.what();
                impl->addressInUse = error.code() == asio::error::address_in_use;
            }
            result->set(false);
        }
    });
    return result->future();
}

QFuture<void> HttpListener::close()
{
    auto result = std::make_shared<OnceResult<void>>();
    asio::post(d->io, [impl = d.get(), result] {
        impl->closeAll();
        result->set();
    });
    return result->future();
}

void HttpListener::post(std::function<void()> work)
{
    std::lock_guard lock(d->gate->mutex);
    if (d->gate->io)
        asio::post(*d->gate->io, std::move(work));
}

bool HttpListener::addressInUse() const
{
    std::lock_guard lock(d->errorMutex);
    return d->addressInUse;
}

std::size_t HttpListener::maxConnections() const
{
    return d->maxConnections;
}

std::size_t HttpListener::connectionCount() const
{
    return d->connectionCount;
}

std::string HttpListener::errorString() const
{
    std::lock_guard lock(d->errorMutex);
    return d->error;
}

} // namespace blorp
