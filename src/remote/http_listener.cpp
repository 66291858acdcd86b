#include "remote/http_listener.h"

#include "remote/once_result.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>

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

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isValidUtf8(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = 0;
        unsigned min = 0;
        unsigned code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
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

    std::string decoded;
    for (std::size_t i = 0; i < normalisedPath.size(); ++i) {
        if (normalisedPath[i] != '%') {
            decoded += normalisedPath[i];
            continue;
        }
        if (i + 2 >= normalisedPath.size())
            return std::nullopt;
        const int high = hexValue(normalisedPath[i + 1]);
        const int low = hexValue(normalisedPath[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!isValidUtf8(decoded))
        return std::nullopt;
    return std::pair{normalisedPath, std::string(query)};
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
    mutable std::mutex errorMutex;
    std::string error;
    std::thread thread;

    void accept();
    void closeAll();
};

class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(HttpListener::Impl *listener, tcp::socket socket)
        : _listener(listener)
        , _stream(std::move(socket))
    { }

    void start() { readNext(); }

    void close()
    {
        _closed = true;
        beast::error_code ignored;
        _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        _stream.socket().close(ignored);
    }

private:
    void readNext()
    {
        _parser.emplace();
        _parser->body_limit(HttpListener::bodyLimit);
        _stream.expires_after(HttpListener::idleTimeout);
        http::async_read_header(_stream, _buffer, *_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec)
    {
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

    void respond(HttpListener::Response response)
    {
        if (_closed)
            return;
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
        close();
        if (!_listener)
            return;
        auto *listener = _listener;
        _listener = nullptr;
        listener->sessions.erase(shared_from_this());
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
};

void HttpListener::Impl::accept()
{
    if (!acceptor)
        return;
    acceptor->async_accept(io, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor)
            return;
        if (ec) {
            // Out of descriptors and the like: try again shortly instead of spinning.
            retryTimer.emplace(io, std::chrono::milliseconds(100));
            retryTimer->async_wait([this](beast::error_code waitError) {
                if (!waitError)
                    accept();
            });
            return;
        }
        closeOnExec(socket.native_handle());
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<Session>(this, std::move(socket));
        sessions.insert(session);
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
    for (const auto &session : open)
        session->close();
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
            acceptor.bind(endpoint);
            acceptor.listen(asio::socket_base::max_listen_connections);
            impl->acceptor.emplace(std::move(acceptor));
            impl->accept();
            result->set(true);
        } catch (const boost::system::system_error &error) {
            {
                std::lock_guard lock(impl->errorMutex);
                impl->error = error.what();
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

std::string HttpListener::errorString() const
{
    std::lock_guard lock(d->errorMutex);
    return d->error;
}

} // namespace blorp
