#include "remote/http_session.h"

#include "remote/http_event_stream.h"
#include "remote/http_request_helpers.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <atomic>

namespace blorp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string_view view(beast::string_view text)
{
    return {text.data(), text.size()};
}

// The headers every answer gets from the layer.
void completeHeaders(HttpListener::Response &response)
{
    response.setHeader("Content-Type", contentTypeFor(response.header("Content-Type"), response.body));
    if (!response.header("Date"))
        response.setHeader("Date", currentHttpDate());
    if (!response.header("X-Powered-By"))
        response.setHeader("X-Powered-By", HttpListener::poweredBy);
}

} // namespace

HttpSession::HttpSession(HttpListener::Impl *listener, tcp::socket socket)
    : _listener(listener)
    , _stream(std::move(socket))
    , _answerTimer(_stream.get_executor())
{
    _onChunkHeader = [](std::uint64_t, beast::string_view extensions, beast::error_code &ec) {
        if (extensions.size() > HttpListener::chunkExtensionLimit)
            ec = http::error::bad_chunk_extension;
    };
}

void HttpSession::shutdownSocket()
{
    if (_closed)
        return;
    _closed = true;
    beast::error_code ignored;
    _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    _stream.socket().close(ignored);
    _answerTimer.cancel();
}

void HttpSession::readNext()
{
    _waiting = true;
    _idleSince = Clock::now();
    _parser.emplace();
    _parser->body_limit(HttpListener::bodyLimit);
    _parser->on_chunk_header(_onChunkHeader);
    _stream.expires_after(HttpListener::idleTimeout);
    http::async_read_header(_stream, _buffer, *_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

void HttpSession::onHeader(beast::error_code ec)
{
    _waiting = false;
    if (ec)
        return onReadError(ec);
    const auto &request = _parser->get();
    // The parser takes chunked only as the last coding and reads anything else by its length:
    // a body whose end it guessed would smuggle a second request past the first.
    if (request.count(http::field::transfer_encoding) > 0) {
        std::string codings;
        const auto fields = request.equal_range(http::field::transfer_encoding);
        for (auto field = fields.first; field != fields.second; ++field)
            codings.append(view(field->value())).append(",");
        if (const int refusal = transferCodingRefusal(codings))
            return answerAndClose(refusal, refusal == 501 ? "Not Implemented" : "Bad Request", true);
    }
    const auto expect = request[http::field::expect];
    if (beast::iequals(expect, "100-continue") && request.version() >= 11) {
        static const std::string continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(_stream, asio::buffer(continueLine),
            [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                if (writeError)
                    return self->finish();
                self->readBody();
            });
        return;
    }
    readBody();
}

void HttpSession::readBody()
{
    // Still waiting for the client: at the cap, such a connection may be closed like an idle one.
    _waiting = true;
    _stream.expires_after(HttpListener::idleTimeout);
    http::async_read(
        _stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->onReadError(ec);
            self->onRequest();
        });
}

void HttpSession::onReadError(beast::error_code ec)
{
    _waiting = false;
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

void HttpSession::onRequest()
{
    _waiting = false;
    _stream.expires_never();
    auto &message = _parser->get();
    _isHead = message.method() == http::verb::head;
    _keepAlive = message.keep_alive();
    _version = message.version();

    auto split = splitTarget(view(message.target()));
    if (!split)
        return answerAndClose(400, "Bad Request");

    HttpListener::Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = std::move(split->path);
    request.query = std::move(split->query);
    request.contentType = std::string(message[http::field::content_type]);
    request.body = std::move(message.body());
    // The peer of a connection does not change: asked once, not once per request.
    if (!_peerAddress) {
        beast::error_code ignored;
        const auto peer = _stream.socket().remote_endpoint(ignored);
        _peerAddress = ignored ? std::string() : peer.address().to_string();
    }
    request.remoteAddress = *_peerAddress;

    const std::uint64_t serial = ++_serial;
    std::weak_ptr<HttpSession> weak = shared_from_this();
    auto gate = _listener->gate;
    auto answered = std::make_shared<std::atomic_bool>(false);
    HttpListener::Reply reply = [weak, gate, answered, serial](HttpListener::Response response) {
        if (answered->exchange(true))
            return;
        {
            std::lock_guard lock(gate->mutex);
            if (!gate->io)
                return;
            if (!gate->io->get_executor().running_in_this_thread()) {
                asio::post(*gate->io, [weak, serial, response = std::move(response)]() mutable {
                    if (auto self = weak.lock())
                        self->onAnswer(serial, std::move(response));
                });
                return;
            }
        }
        // Answered on the I/O thread itself (most answers are): written at once, without a
        // round through the queue.
        if (auto self = weak.lock())
            self->onAnswer(serial, std::move(response));
    };
    // A handler that never answers (its thread stuck) does not hold the connection forever.
    _awaitingAnswer = true;
    _answerTimer.expires_after(_listener->answerTimeout);
    _answerTimer.async_wait([weak, serial](beast::error_code ec) {
        auto self = weak.lock();
        if (ec || !self || !self->_awaitingAnswer || self->_serial != serial)
            return;
        self->_awaitingAnswer = false;
        self->answerAndClose(503, "Service Unavailable");
    });
    try {
        _listener->handler(std::move(request), std::move(reply));
    } catch (...) {
        // A handler that answered before it threw has had its answer written.
        if (!_awaitingAnswer)
            return;
        _awaitingAnswer = false;
        _answerTimer.cancel();
        answerAndClose(500, "Internal Server Error");
    }
}

void HttpSession::onAnswer(std::uint64_t serial, HttpListener::Response response)
{
    if (!_awaitingAnswer || serial != _serial)
        return;
    _awaitingAnswer = false;
    _answerTimer.cancel();
    respond(std::move(response));
}

void HttpSession::respond(HttpListener::Response response)
{
    if (_closed)
        return;
    if (response.onStream)
        return respondWithStream(std::move(response));
    completeHeaders(response);

    // The head is written by hand, as Beast's serializer would write it, and goes out with the
    // body in one gathered write: the serializer's buffer sequences cost more than the rest of
    // a small answer's path.
    _answerHead = responseHead(response.status, response.headers, _version, _keepAlive, response.body.size());
    // A HEAD answer keeps its Content-Length but carries no body.
    _answerBody = _isHead ? std::string() : std::move(response.body);
    write(!_keepAlive);
}

void HttpSession::respondWithStream(HttpListener::Response response)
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
    beast::error_code ignored;
    // A small kernel buffer, so that a client that stops reading shows up in the backlog.
    _stream.socket().set_option(asio::socket_base::send_buffer_size(32 * 1024), ignored);

    _headSerializer.emplace(*_head);
    _stream.expires_after(HttpListener::streamStallTimeout);
    http::async_write_header(_stream, *_headSerializer,
        [self = shared_from_this(), onStream = std::move(onStream)](beast::error_code ec, std::size_t) {
            if (ec || self->_closed || !self->_listener)
                return self->finish();
            // From here the stream owns the socket; this session ends.
            auto stream = std::make_shared<HttpEventStream>(self->_listener, std::move(self->_stream));
            self->_closed = true;
            self->_listener->replace(self, stream);
            self->_listener = nullptr;
            stream->start();
            onStream(stream);
        });
}

void HttpSession::answerAndClose(int status, const char *text, bool asRefusal)
{
    _keepAlive = false;
    _isHead = false;
    _version = 11;
    HttpListener::Response response;
    response.status = status;
    response.body = text;
    if (asRefusal && _listener) {
        for (const auto &[name, value] : _listener->refusalHeaders)
            response.setHeader(name, value);
    }
    response.setHeader("Connection", "close");
    respond(std::move(response));
}

void HttpSession::write(bool closeAfter)
{
    _stream.expires_after(HttpListener::idleTimeout);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(_answerHead), asio::buffer(_answerBody)};
    asio::async_write(
        _stream, buffers, [self = shared_from_this(), closeAfter](beast::error_code ec, std::size_t) {
            self->afterWrite(ec, closeAfter);
        });
}

void HttpSession::afterWrite(beast::error_code ec, bool closeAfter)
{
    _answerHead.clear();
    _answerBody.clear();
    if (ec || closeAfter || _closed) {
        beast::error_code ignored;
        _stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return finish();
    }
    readNext();
}

void HttpSession::finish()
{
    auto self = shared_from_this(); // the listener may hold the last reference
    if (auto *listener = std::exchange(_listener, nullptr))
        listener->remove(self);
    shutdownSocket();
}

} // namespace blorp
