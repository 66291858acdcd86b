#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace blorp {

// Where phones on the local network reach this machine.
namespace LanAddress {

struct Interface
{
    QString name;
    bool up = false;
    bool loopback = false;
    QStringList ipv4; // dotted quads, in the order the system lists them
};

struct Choice
{
    QString primary; // the address to show: never empty
    QStringList others; // further usable addresses, primary excluded
};

// The IPv4 address of the interface that carries the default route, else the first one
// of an interface that is up and not loopback, else 127.0.0.1. Others: the IPv4
// addresses of every up, non-loopback interface besides the primary.
Choice choose(const QList<Interface> &interfaces, const QString &defaultRouteInterface);

// The interface named by the first default route (destination 0.0.0.0, flag up) in the
// text of /proc/net/route; empty when there is none.
QString defaultRouteInterface(const QString &procNetRoute);

// The choice for this machine right now.
Choice current();

// "http://ADDRESS:PORT/"
QString url(const QString &address, int port);

} // namespace LanAddress

} // namespace blorp
