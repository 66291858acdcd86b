#pragma once

// A datagram as one line of text for the OSC tests, "address arg arg", read with our reader
// (its own test checks it byte for byte); "nothing" for none, "unreadable" for a refused one.

#include "remote/osc_packet.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace TestOsc {

inline QString describe(const std::optional<QByteArray> &datagram, int precision = 6)
{
    if (!datagram)
        return QStringLiteral("nothing");
    QStringList parts;
    const bool read
        = blorp::osc::readPacket(std::string_view(datagram->constData(), size_t(datagram->size())),
            [&](const blorp::osc::Message &message) {
                parts.append(QString::fromUtf8(message.address.data(), qsizetype(message.address.size())));
                // Kept in a local: a range over the dereferenced temporary would dangle.
                const auto arguments = message.arguments();
                for (const blorp::osc::Argument &argument : *arguments) {
                    if (const auto text = blorp::osc::text(argument))
                        parts.append(QString::fromUtf8(text->data(), qsizetype(text->size())));
                    else
                        parts.append(QString::number(*blorp::osc::number(argument), 'g', precision));
                }
            });
    return read ? parts.join(QLatin1Char(' ')) : QStringLiteral("unreadable");
}

} // namespace TestOsc
