// The OSC reader on any bytes: it never reads outside the packet, and a packet it accepts
// reads the same twice (its check and its visit agree), with every view inside the packet.

#include "remote/osc_packet.h"

#include <cstdlib>
#include <string_view>

using namespace blorp;

namespace {

bool inside(std::string_view view, std::string_view packet)
{
    return view.empty()
        || (view.data() >= packet.data() && view.data() + view.size() <= packet.data() + packet.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view packet(reinterpret_cast<const char *>(data), size);
    std::size_t first = 0;
    const bool accepted = osc::readPacket(packet, [&](const osc::Message &message) {
        ++first;
        if (!inside(message.address, packet) || message.address.front() != '/')
            std::abort();
        if (const auto arguments = message.arguments()) {
            for (const osc::Argument &argument : *arguments) {
                if (const auto text = osc::text(argument); text && !inside(*text, packet))
                    std::abort();
                if (const auto *blob = std::get_if<osc::Blob>(&argument);
                    blob && !inside(blob->bytes, packet))
                    std::abort();
            }
        }
    });
    if (!accepted && first != 0)
        std::abort();
    std::size_t second = 0;
    if (osc::readPacket(packet, [&](const osc::Message &) { ++second; }) != accepted || second != first)
        std::abort();
    return 0;
}
