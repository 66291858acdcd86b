#pragma once

#include "remote/http_listener_impl.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

namespace blorp {

// One keep-alive connection: reads a request, hands it to the listener's handler, writes the
// answer the handler gives back (from any thread, at any later time), and reads the next.
// A stream answer hands the connection over to an HttpEventStream once its head is written.
class HttpSession : public HttpConnection, public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession(HttpListener::Impl *listener, boost::asio::ip::tcp::socket socket);

    void start() { readNext(); }

    // HttpConnection: reading a request (its head or its body) counts as waiting.
    bool isIdle() const override { return _waiting && !_closed; }
    Clock::time_point idleSince() const override { return _idleSince; }
    void shutdownSocket() override;

private:
    void readNext();
    void onHeader(boost::beast::error_code ec);
    void readBody();
    void onReadError(boost::beast::error_code ec);
    void onRequest();
    // The handler's answer to request number `serial`; a late one (past the deadline) is dropped.
    void onAnswer(std::uint64_t serial, HttpListener::Response response);
    void respond(HttpListener::Response response);
    void respondWithStream(HttpListener::Response response);
    // `asRefusal`: a request the layer will not read, answered with the listener's refusal headers.
    void answerAndClose(int status, const char *text, bool asRefusal = false);
    void write(bool closeAfter);
    void afterWrite(boost::beast::error_code ec, bool closeAfter);
    void finish();

    HttpListener::Impl *_listener;
    boost::beast::tcp_stream _stream;
    // Bounded: a chunk line, extension or trailer that never ends is refused once it fills it.
    boost::beast::flat_buffer _buffer{HttpListener::readBufferLimit};
    std::function<void(std::uint64_t, boost::beast::string_view, boost::beast::error_code &)> _onChunkHeader;
    boost::asio::steady_timer _answerTimer;
    std::uint64_t _serial = 0; // counts the requests handed to the handler
    bool _awaitingAnswer = false;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> _parser;
    // The answer being written: its head and its body.
    std::string _answerHead;
    std::string _answerBody;
    std::optional<boost::beast::http::response<boost::beast::http::empty_body>> _head;
    std::optional<boost::beast::http::response_serializer<boost::beast::http::empty_body>> _headSerializer;
    std::optional<std::string> _peerAddress; // the client's address, once asked
    bool _isHead = false;
    bool _keepAlive = false;
    unsigned _version = 11;
    bool _closed = false;
    bool _waiting = false;
    Clock::time_point _idleSince = Clock::now();
};

} // namespace blorp
