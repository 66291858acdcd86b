#include "remote/lan_address.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace blorp::LanAddress {

Choice choose(const QList<Interface> &interfaces, const QString &defaultRouteInterface)
{
    Choice choice;
    auto usable = [](const Interface &iface) { return iface.up && !iface.loopback && !iface.ipv4.isEmpty(); };
    for (const Interface &iface : interfaces) {
        if (iface.name == defaultRouteInterface && !defaultRouteInterface.isEmpty() && iface.up
            && !iface.ipv4.isEmpty()) {
            choice.primary = iface.ipv4.first();
            break;
        }
    }
    if (choice.primary.isEmpty()) {
        for (const Interface &iface : interfaces) {
            if (usable(iface)) {
                choice.primary = iface.ipv4.first();
                break;
            }
        }
    }
    if (choice.primary.isEmpty())
        choice.primary = QStringLiteral("127.0.0.1");
    for (const Interface &iface : interfaces) {
        if (!usable(iface))
            continue;
        for (const QString &address : iface.ipv4) {
            if (address != choice.primary && !choice.others.contains(address))
                choice.others << address;
        }
    }
    return choice;
}

QString defaultRouteInterface(const QString &procNetRoute)
{
    const QStringList lines = procNetRoute.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QStringList fields
            = lines[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() < 4)
            continue;
        bool ok = false;
        const uint flags = fields[3].toUInt(&ok, 16);
        if (fields[1] == QLatin1String("00000000") && ok && (flags & 0x1))
            return fields[0];
    }
    return {};
}

Choice current()
{
    QList<Interface> interfaces;
    for (const QNetworkInterface &system : QNetworkInterface::allInterfaces()) {
        Interface iface;
        iface.name = system.name();
        iface.up = system.flags().testFlag(QNetworkInterface::IsUp)
            && system.flags().testFlag(QNetworkInterface::IsRunning);
        iface.loopback = system.flags().testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry &entry : system.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                iface.ipv4 << entry.ip().toString();
        }
        interfaces << iface;
    }
    QString routeInterface;
    QFile routes(QStringLiteral("/proc/net/route"));
    if (routes.open(QIODevice::ReadOnly))
        routeInterface = defaultRouteInterface(QString::fromLatin1(routes.readAll()));
    return choose(interfaces, routeInterface);
}

QString url(const QString &address, int port)
{
    return QStringLiteral("http://%1:%2/").arg(address).arg(port);
}

} // namespace blorp::LanAddress
