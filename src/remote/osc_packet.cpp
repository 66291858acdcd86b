#include "remote/osc_packet.h"

#include <bit>
#include <cstring>

namespace blorp::osc {

namespace {

constexpr std::string_view bundleTag{"#bundle\0", 8};

std::size_t padded(std::size_t size)
{
    return (size + 3) & ~std::size_t(3);
}

// Reads forwards through one message or bundle element; every read checks what is left.
class Cursor
{
public:
    explicit Cursor(std::string_view bytes)
        : _bytes(bytes)
    { }

    bool atEnd() const { return _at == _bytes.size(); }
    std::size_t left() const { return _bytes.size() - _at; }

    std::optional<std::uint32_t> u32()
    {
        if (left() < 4)
            return std::nullopt;
        const auto *p = reinterpret_cast<const unsigned char *>(_bytes.data() + _at);
        _at += 4;
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }

    std::optional<std::uint64_t> u64()
    {
        const auto high = u32();
        const auto low = high ? u32() : std::nullopt;
        if (!low)
            return std::nullopt;
        return std::uint64_t(*high) << 32 | *low;
    }

    // A string ends with one to four NULs that bring it to a multiple of four bytes.
    std::optional<std::string_view> string()
    {
        const std::string_view rest = _bytes.substr(_at);
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::size_t size = padded(end + 1);
        if (size > rest.size())
            return std::nullopt;
        for (std::size_t i = end; i < size; ++i) {
            if (rest[i] != '\0')
                return std::nullopt;
        }
        _at += size;
        return rest.substr(0, end);
    }

    std::optional<std::string_view> bytes(std::size_t size)
    {
        const std::size_t total = padded(size);
        if (size > left() || total > left())
            return std::nullopt;
        const std::string_view result = _bytes.substr(_at, size);
        for (std::size_t i = size; i < total; ++i) {
            if (_bytes[_at + i] != '\0')
                return std::nullopt;
        }
        _at += total;
        return result;
    }

private:
    std::string_view _bytes;
    std::size_t _at = 0;
};

std::optional<Argument> readArgument(char tag, Cursor &cursor)
{
    switch (tag) {
    case 'i':
    case 'c':
    case 'r':
    case 'm':
        if (const auto value = cursor.u32())
            return Argument(std::int32_t(*value));
        return std::nullopt;
    case 'f':
        if (const auto value = cursor.u32())
            return Argument(std::bit_cast<float>(*value));
        return std::nullopt;
    case 'h':
        if (const auto value = cursor.u64())
            return Argument(std::int64_t(*value));
        return std::nullopt;
    case 'd':
        if (const auto value = cursor.u64())
            return Argument(std::bit_cast<double>(*value));
        return std::nullopt;
    case 't':
        if (const auto value = cursor.u64())
            return Argument(TimeTag{*value});
        return std::nullopt;
    case 's':
    case 'S':
        if (const auto value = cursor.string())
            return Argument(*value);
        return std::nullopt;
    case 'b': {
        const auto size = cursor.u32();
        if (!size)
            return std::nullopt;
        if (const auto value = cursor.bytes(*size))
            return Argument(Blob{*value});
        return std::nullopt;
    }
    case 'T':
        return Argument(true);
    case 'F':
        return Argument(false);
    case 'N':
        return Argument(Nil{});
    case 'I':
        return Argument(Impulse{});
    default:
        // Arrays and tags of no standard: the message cannot be read on.
        return std::nullopt;
    }
}

using Visit = std::function<void(const Message &)>;

// `visit` may be empty: the first pass only checks.
bool readMessage(std::string_view bytes, const Visit &visit)
{
    Cursor cursor(bytes);
    const auto address = cursor.string();
    if (!address || address->empty() || address->front() != '/')
        return false;
    const auto tags = cursor.string();
    if (!tags || tags->empty() || tags->front() != ',')
        return false;
    Message message;
    message.address = *address;
    for (const char tag : tags->substr(1)) {
        const auto argument = readArgument(tag, cursor);
        if (!argument)
            return false;
        if (message.argumentCount < keptArguments)
            message.kept[message.argumentCount] = *argument;
        ++message.argumentCount;
    }
    if (!cursor.atEnd())
        return false;
    if (visit)
        visit(message);
    return true;
}

bool readElement(std::string_view bytes, int depth, const Visit &visit)
{
    if (bytes.size() % 4 != 0 || bytes.empty())
        return false;
    if (bytes.front() == '/')
        return readMessage(bytes, visit);
    if (!bytes.starts_with(bundleTag) || depth >= maxBundleDepth)
        return false;
    Cursor cursor(bytes.substr(bundleTag.size()));
    if (!cursor.u64()) // the time tag
        return false;
    while (!cursor.atEnd()) {
        const auto size = cursor.u32();
        if (!size)
            return false;
        const auto element = cursor.bytes(*size);
        if (!element || !readElement(*element, depth + 1, visit))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::span<const Argument>> Message::arguments() const
{
    if (argumentCount > keptArguments)
        return std::nullopt;
    return std::span<const Argument>(kept.data(), argumentCount);
}

bool readPacket(std::string_view packet, const std::function<void(const Message &)> &visit)
{
    if (packet.size() > maxPacketSize || !readElement(packet, 0, {}))
        return false;
    if (visit)
        readElement(packet, 0, visit);
    return true;
}

std::optional<double> number(const Argument &argument)
{
    if (const auto *value = std::get_if<std::int32_t>(&argument))
        return double(*value);
    if (const auto *value = std::get_if<std::int64_t>(&argument))
        return double(*value);
    if (const auto *value = std::get_if<float>(&argument))
        return double(*value);
    if (const auto *value = std::get_if<double>(&argument))
        return *value;
    if (const auto *value = std::get_if<bool>(&argument))
        return *value ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<std::int64_t> integer(const Argument &argument)
{
    if (const auto *value = std::get_if<std::int32_t>(&argument))
        return *value;
    if (const auto *value = std::get_if<std::int64_t>(&argument))
        return *value;
    return std::nullopt;
}

std::optional<std::string_view> text(const Argument &argument)
{
    if (const auto *value = std::get_if<std::string_view>(&argument))
        return *value;
    return std::nullopt;
}

namespace {

void appendU32(std::string &out, std::uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendString(std::string &out, std::string_view value)
{
    // A NUL inside would end the string early on the other side.
    const std::string_view kept = value.substr(0, value.find('\0'));
    out.append(kept);
    out.append(padded(kept.size() + 1) - kept.size(), '\0');
}

} // namespace

MessageWriter::MessageWriter(std::string_view address)
    : _address(address)
{ }

MessageWriter &MessageWriter::add(std::int32_t value)
{
    _tags += 'i';
    appendU32(_arguments, std::uint32_t(value));
    return *this;
}

MessageWriter &MessageWriter::add(float value)
{
    _tags += 'f';
    appendU32(_arguments, std::bit_cast<std::uint32_t>(value));
    return *this;
}

MessageWriter &MessageWriter::add(std::string_view value)
{
    _tags += 's';
    appendString(_arguments, value);
    return *this;
}

std::string MessageWriter::bytes() const
{
    std::string out;
    out.reserve(padded(_address.size() + 1) + padded(_tags.size() + 1) + _arguments.size());
    appendString(out, _address);
    appendString(out, _tags);
    out += _arguments;
    return out;
}

} // namespace blorp::osc
