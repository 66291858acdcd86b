#pragma once

#include "remote/osc_feedback.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace blorp {

class ServiceAdvertiser;

namespace osc {
struct Message;
}

// OSC over UDP for control surfaces and show-control programs: /play, /stop, /random,
// /replay, /page and /volume reach the board through the actions given at creation, and
// clients that send /subscribe are told what plays (see OscFeedback for the bound on what
// one packet can make us send). Advertised by DNS-SD as _osc._udp while it runs.
//
// Packets are read on an I/O thread of the server's own. Subscriptions are kept there; a
// packet with anything for the board is handed over whole (its bytes, nothing more) and read
// again on the owner's thread, which runs the actions. At most maxPendingBytes wait at any
// time; past that, packets are dropped until the owner has caught up. Unknown addresses,
// wrong arguments and malformed packets are dropped without an answer.
class OscServer : public QObject
{
    Q_OBJECT

public:
    // Run on the owner's thread. Any may be empty (the message is then dropped).
    struct Actions
    {
        std::function<void(const QString &id)> playId;
        std::function<void(qint64 index)> playIndex; // catalogue position, from 0
        std::function<void()> stop;
        std::function<void()> random;
        std::function<void()> replay;
        std::function<void(int page)> showPage; // counted from 1
        std::function<void(double volume)> setVolume; // 0 to 1
    };

    static constexpr const char *serviceType = "_osc._udp";
    static constexpr std::size_t maxPendingBytes = 256 * 1024;

    OscServer(quint16 port, QString name, Actions actions, QObject *parent = nullptr);
    ~OscServer() override;

    // Binds 0.0.0.0:port (UDP) and advertises it; true once bound, advertised or not. False
    // when already running, busy, or the port could not be bound (see startError()).
    QCoro::Task<bool> start();
    // Withdraws the advertisement and closes the socket; subscriptions end. Never fails.
    QCoro::Task<void> stop();

    bool isRunning() const { return _running; }
    bool isBusy() const { return _busy; }
    bool isAdvertised() const { return _broadcast != nullptr; }
    QString startError() const { return _startError; }

    // Owner's thread: what the board shows now. Changes that follow each other within one
    // pass of the event loop go out as one.
    void publish(const OscBoardState &state);
    // Live subscriptions, as the I/O thread last counted them; owner's thread.
    int subscriberCount() const;

    const quint16 port;
    const QString name;

private slots:
    void _runPackets();
    void _flushState();

private:
    struct Io;

    void _dispatch(const osc::Message &message);

    Actions _actions;
    std::shared_ptr<Io> _io;
    std::unique_ptr<ServiceAdvertiser> _broadcast;
    bool _running = false;
    bool _busy = false;
    QString _startError;
    std::optional<OscBoardState> _unsent;
    OscBoardState _state;
};

} // namespace blorp
