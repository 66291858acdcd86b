#include "remote/http_listener.h"

#include "remote/http_listener_impl.h"
#include "remote/http_session.h"
#include "remote/once_result.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>

namespace blorp {

namespace asio = boost::asio;
namespace beast = boost::beast;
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

// Half the open-file limit, so that the rest of the program keeps descriptors to work with.
std::size_t connectionCap()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return HttpListener::maxConnectionsCeiling;
    return std::clamp<std::size_t>(limit.rlim_cur / 2, 16, HttpListener::maxConnectionsCeiling);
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

void HttpListener::Impl::add(const std::shared_ptr<HttpConnection> &connection)
{
    connections.insert(connection);
    connectionCount = connections.size();
}

void HttpListener::Impl::remove(const std::shared_ptr<HttpConnection> &connection)
{
    connections.erase(connection);
    connectionCount = connections.size();
}

void HttpListener::Impl::replace(
    const std::shared_ptr<HttpConnection> &session, const std::shared_ptr<HttpConnection> &stream)
{
    connections.erase(session);
    connections.insert(stream);
    connectionCount = connections.size();
}

bool HttpListener::Impl::closeOldestIdle()
{
    std::shared_ptr<HttpConnection> oldest;
    for (const auto &connection : connections) {
        if (connection->isIdle() && (!oldest || connection->idleSince() < oldest->idleSince()))
            oldest = connection;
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
        if (connections.size() >= maxConnections && !closeOldestIdle()) {
            // Every connection is busy: this one cannot be served now.
            beast::error_code ignored;
            socket.close(ignored);
            return accept();
        }
        closeOnExec(socket.native_handle());
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<HttpSession>(this, std::move(socket));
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
        retryTimer->cancel(ignored);
    auto open = std::move(connections);
    connections.clear();
    connectionCount = 0;
    for (const auto &connection : open)
        connection->shutdownSocket();
}

HttpListener::HttpListener(Handler handler, std::chrono::milliseconds answerDeadline)
    : d(std::make_shared<Impl>())
{
    d->handler = std::move(handler);
    d->answerTimeout = answerDeadline;
    d->gate->io = &d->io;
    d->thread = std::thread([impl = d.get()] { impl->io.run(); });
}

HttpListener::~HttpListener()
{
    // Nothing here fails in practice (a mutex, a join, sockets closed with error codes); should
    // something still throw, a destructor must not pass it on.
    try {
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
    } catch (...) { }
}

void HttpListener::setRefusalHeaders(std::vector<std::pair<std::string, std::string>> headers)
{
    // Before listen(): the I/O thread reads them only for connections it accepts after that.
    d->refusalHeaders = std::move(headers);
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
