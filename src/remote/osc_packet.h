#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace blorp {

// The OSC 1.0 wire format: a packet is one message or a bundle ("#bundle", a time tag and
// size-prefixed elements, which may be bundles again). Everything is big-endian and padded
// to four bytes.
//
// The reader is our own rather than liblo's: it reads a packet in place (strings and blobs
// are views into it), so that what it holds never exceeds the packet, a length or count in
// the packet is checked against the bytes that are there before anything is read, and it
// never prints or allocates per byte; it is small enough to fuzz on its own.
namespace osc {

// Packets larger than this are dropped unread.
inline constexpr std::size_t maxPacketSize = 64 * 1024;
// Bundles nested deeper than this make the packet malformed.
inline constexpr int maxBundleDepth = 8;
// A message keeps this many of its arguments (it still counts them all): no address of
// ours takes more.
inline constexpr std::size_t keptArguments = 4;

struct Blob
{
    std::string_view bytes;
    bool operator==(const Blob &) const = default;
};
struct TimeTag
{
    std::uint64_t value;
    bool operator==(const TimeTag &) const = default;
};
struct Nil
{
    bool operator==(const Nil &) const = default;
};
struct Impulse
{
    bool operator==(const Impulse &) const = default;
};

// One argument, by its type tag: i, h, f, d, s or S, b, t, T or F, N, I, c (as int32), r and
// m (as their four bytes in an int32).
using Argument = std::variant<std::int32_t, std::int64_t, float, double, std::string_view, Blob, TimeTag,
    bool, Nil, Impulse>;

struct Message
{
    std::string_view address;
    // How many arguments the message has; the first keptArguments of them are in `kept`.
    std::size_t argumentCount = 0;
    std::array<Argument, keptArguments> kept{};

    // The arguments, when the message has no more than were kept.
    std::optional<std::span<const Argument>> arguments() const;
};

// Checks the whole packet first; then, only if no part of it is malformed, hands every
// message to `visit` in order (a bundle's elements depth first). False: malformed, and
// nothing was visited. Views point into `packet`. Time tags of bundles are not kept: their
// messages act on arrival.
bool readPacket(std::string_view packet, const std::function<void(const Message &)> &visit);

// The argument as a number: i, h, f and d, and T and F as 1 and 0.
std::optional<double> number(const Argument &argument);
std::optional<std::int64_t> integer(const Argument &argument);
std::optional<std::string_view> text(const Argument &argument);

// Builds one message for sending.
class MessageWriter
{
public:
    explicit MessageWriter(std::string_view address);
    MessageWriter &add(std::int32_t value);
    MessageWriter &add(float value);
    MessageWriter &add(std::string_view value);
    std::string bytes() const;

private:
    std::string _address;
    std::string _tags{","};
    std::string _arguments;
};

} // namespace osc

} // namespace blorp
