#pragma once

#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

namespace blorp {

// One DNS-SD advertisement through the Avahi client library. Talking to the daemon can
// block (avahi_client_new waits up to 30 s when D-Bus hangs), so every call into Avahi
// happens on threads of this class's own, never on the caller's thread.
class ServiceAdvertiser
{
public:
    // How long start() waits for the daemon before it gives up on the advertisement.
    static constexpr std::chrono::seconds startTimeout{5};

    ServiceAdvertiser(const QString &name, const QString &type, std::uint16_t port,
        const QList<QPair<QString, QString>> &txt);
    // Withdraws the advertisement in the background if it is still up; does not block.
    ~ServiceAdvertiser();

    ServiceAdvertiser(const ServiceAdvertiser &) = delete;
    ServiceAdvertiser &operator=(const ServiceAdvertiser &) = delete;

    // Yields true once the daemon has accepted the registration; false when there is no
    // daemon, it refused, or it did not answer within startTimeout (the attempt is then
    // abandoned). A name already taken on the network is replaced by Avahi's alternative
    // ("Name #2"), now and whenever a collision shows up later. Call once; needs an event
    // loop on the calling thread for the time-out.
    QFuture<bool> start();
    // Withdraws the advertisement; finishes once the daemon has been told.
    QFuture<void> stop();

    // The instance name in use (differs from the given one after a collision).
    QString publishedName() const;

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace blorp
