#include "remote/osc_server.h"

#include "core/thread_inbox.h"
#include "remote/osc_packet.h"
#include "remote/service_advertiser.h"

#include <QMetaObject>
#include <QPointer>

#include <QCoro/QCoroFuture>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

namespace blorp {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

constexpr std::string_view subscribeAddress = "/subscribe";
constexpr std::string_view unsubscribeAddress = "/unsubscribe";

// The addresses that act on the board (read on the owner's thread).
bool isBoardAddress(std::string_view address)
{
    for (std::string_view known : {"/play", "/stop", "/random", "/replay", "/page", "/volume"}) {
        if (address == known)
            return true;
    }
    return false;
}

// Stop, random and replay take no argument; a button that sends one number on press and
// another on release (TouchOSC's do: 1, then 0) acts on the press only.
bool isPress(std::span<const osc::Argument> arguments)
{
    if (arguments.empty())
        return true;
    if (arguments.size() != 1)
        return false;
    const auto value = osc::number(arguments.front());
    return value && *value != 0;
}

} // namespace

struct OscServer::Io
{
    // Declared first so that it is destroyed last: the socket and timer need it.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    QObject *owner = nullptr;
    // I/O thread only.
    std::optional<udp::socket> socket;
    std::optional<asio::steady_timer> ticker;
    bool ticking = false;
    udp::endpoint sender;
    // One byte more than a packet may have, so that a larger one shows as such.
    std::array<char, osc::maxPacketSize + 1> buffer{};
    OscFeedback feedback;
    std::vector<OscDatagram> outgoing;
    // Shared with the owner's thread.
    ThreadInbox<std::string> packets;
    std::atomic<std::size_t> pendingBytes{0};
    std::atomic<int> subscribers{0};
    std::thread thread;

    ~Io()
    {
        work.reset();
        io.stop();
        if (thread.joinable())
            thread.join();
    }

    void receive()
    {
        socket->async_receive_from(
            asio::buffer(buffer), sender, [this](const boost::system::error_code &error, std::size_t size) {
                // A refused earlier send or an oversized datagram leaves the socket usable;
                // anything else means it is gone.
                if (!socket
                    || (error && error != asio::error::connection_refused
                        && error != asio::error::message_size))
                    return;
                if (!error && sender.address().is_v4())
                    read(std::string_view(buffer.data(), size));
                receive();
            });
    }

    void read(std::string_view packet)
    {
        const OscPeer peer{sender.address().to_v4().to_uint(), sender.port()};
        const auto now = OscFeedback::Clock::now();
        bool forBoard = false;
        osc::readPacket(packet, [&](const osc::Message &message) {
            const auto arguments = message.arguments();
            if (!arguments)
                return;
            if (message.address == subscribeAddress) {
                if (arguments->empty())
                    feedback.subscribe(peer, false, now, outgoing);
                else if (arguments->size() == 1 && osc::text(arguments->front()) == "position")
                    feedback.subscribe(peer, true, now, outgoing);
            } else if (message.address == unsubscribeAddress) {
                feedback.unsubscribe(peer);
            } else if (isBoardAddress(message.address)) {
                forBoard = true;
            }
        });
        sendOutgoing();
        if (!forBoard)
            return;
        // What waits for the owner is bounded, whatever arrives how fast.
        if (pendingBytes + packet.size() > maxPendingBytes)
            return;
        pendingBytes += packet.size();
        if (packets.put(std::string(packet)))
            QMetaObject::invokeMethod(owner, "_runPackets", Qt::QueuedConnection);
    }

    void update(const OscBoardState &state)
    {
        feedback.update(state, OscFeedback::Clock::now(), outgoing);
        sendOutgoing();
    }

    void sendOutgoing()
    {
        for (const OscDatagram &datagram : outgoing) {
            boost::system::error_code ignored;
            // Non-blocking: a full send buffer drops the message rather than stall.
            socket->send_to(asio::buffer(datagram.bytes),
                udp::endpoint(asio::ip::address_v4(datagram.peer.address), datagram.peer.port), 0, ignored);
        }
        outgoing.clear();
        subscribers = int(feedback.subscriberCount());
        if (subscribers > 0 && !ticking)
            tick();
    }

    void tick()
    {
        ticking = true;
        ticker->expires_after(OscFeedback::positionPeriod);
        ticker->async_wait([this](const boost::system::error_code &error) {
            ticking = false;
            if (error || !socket)
                return;
            feedback.tick(OscFeedback::Clock::now(), outgoing);
            sendOutgoing();
        });
    }
};

OscServer::OscServer(quint16 listenPort, QString serviceName, Actions actions, QObject *parent)
    : QObject(parent)
    , port(listenPort)
    , name(std::move(serviceName))
    , _actions(std::move(actions))
{ }

OscServer::~OscServer()
{
    _io.reset(); // joins the I/O thread, which never blocks
    _broadcast.reset(); // withdrawn in the background
}

QCoro::Task<bool> OscServer::start()
{
    if (_running || _busy)
        co_return false;
    _busy = true;
    QPointer<OscServer> self(this);

    auto io = std::make_shared<Io>();
    io->owner = this;
    try {
        // Binding a datagram socket does not wait on anything: done here, before the thread.
        udp::socket socket(io->io);
        socket.open(udp::v4());
        // Asio does not open sockets close-on-exec; a program started from ours would keep the port.
        ::fcntl(socket.native_handle(), F_SETFD, ::fcntl(socket.native_handle(), F_GETFD) | FD_CLOEXEC);
        socket.bind(udp::endpoint(udp::v4(), port));
        socket.non_blocking(true);
        io->socket.emplace(std::move(socket));
    } catch (const boost::system::system_error &error) {
        _startError = error.code() == asio::error::address_in_use
            ? QStringLiteral("port %1 is in use").arg(port)
            : QString::fromStdString(error.what());
        _busy = false;
        co_return false;
    }
    io->ticker.emplace(io->io);
    io->update(_state);
    asio::post(io->io, [raw = io.get()] { raw->receive(); });
    io->thread = std::thread([raw = io.get()] { raw->io.run(); });
    _io = std::move(io);

    _broadcast = std::make_unique<ServiceAdvertiser>(
        name, QString::fromLatin1(serviceType), port, QList<QPair<QString, QString>>{});
    const bool advertised = co_await _broadcast->start();
    if (!self)
        co_return false;
    if (!advertised)
        _broadcast.reset();
    _running = true;
    _busy = false;
    _startError.clear();
    co_return true;
}

QCoro::Task<void> OscServer::stop()
{
    if (!_running || _busy)
        co_return;
    _busy = true;
    QPointer<OscServer> self(this);
    if (_broadcast) {
        co_await _broadcast->stop();
        if (!self)
            co_return;
    }
    _broadcast.reset();
    _io.reset();
    _running = false;
    _busy = false;
}

int OscServer::subscriberCount() const
{
    const std::shared_ptr<Io> io = _io;
    return io ? io->subscribers.load() : 0;
}

void OscServer::publish(const OscBoardState &state)
{
    if (!_unsent)
        QMetaObject::invokeMethod(this, "_flushState", Qt::QueuedConnection);
    _unsent = state;
}

void OscServer::_flushState()
{
    if (!_unsent)
        return;
    _state = *std::exchange(_unsent, std::nullopt);
    if (_io)
        asio::post(_io->io, [raw = _io.get(), state = _state] { raw->update(state); });
}

void OscServer::_runPackets()
{
    if (!_io)
        return;
    // Held for the loop: an action may stop the server.
    const std::shared_ptr<Io> io = _io;
    for (const std::string &packet : io->packets.takeAll()) {
        io->pendingBytes -= packet.size();
        osc::readPacket(packet, [this](const osc::Message &message) { _dispatch(message); });
    }
}

void OscServer::_dispatch(const osc::Message &message)
{
    const auto arguments = message.arguments();
    if (!arguments)
        return;
    const std::string_view address = message.address;
    const auto one
        = [&]() -> const osc::Argument * { return arguments->size() == 1 ? &arguments->front() : nullptr; };
    try {
        if (address == "/play" && one()) {
            if (const auto id = osc::text(*one()); id && _actions.playId)
                _actions.playId(QString::fromUtf8(id->data(), qsizetype(id->size())));
            else if (const auto index = osc::integer(*one()); index && _actions.playIndex)
                _actions.playIndex(*index);
        } else if (address == "/stop" && isPress(*arguments) && _actions.stop) {
            _actions.stop();
        } else if (address == "/random" && isPress(*arguments) && _actions.random) {
            _actions.random();
        } else if (address == "/replay" && isPress(*arguments) && _actions.replay) {
            _actions.replay();
        } else if (address == "/page" && one() && _actions.showPage) {
            // Whole numbers only, also as a float (some surfaces send nothing else).
            const auto value = osc::number(*one());
            if (value && std::isfinite(*value) && std::trunc(*value) == *value
                && std::abs(*value) <= std::numeric_limits<int>::max())
                _actions.showPage(int(*value));
        } else if (address == "/volume" && one() && _actions.setVolume) {
            const auto value = osc::number(*one());
            if (value && *value >= 0 && *value <= 1) // NaN fails both
                _actions.setVolume(*value);
        }
    } catch (...) {
        // The board refused (an empty catalogue): nobody is answered over OSC.
    }
}

} // namespace blorp
