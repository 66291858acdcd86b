#include "remote/play_body.h"

#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <cctype>
#include <stdexcept>

namespace blorp {

using json = nlohmann::json;

namespace {

// Reads the whole text as JSON but keeps only what the routes need: whether the top level is
// an object, and the value of its "clientName" (the last one, when the key repeats). Nothing
// is built of the other keys, so a body of many keys costs no more than its length.
class ClientNameReader : public nlohmann::json_sax<json>
{
public:
    enum class Name { Missing, Null, Text, OtherType };

    bool topIsObject = false;
    Name name = Name::Missing;
    std::string text;
    std::string error;

    bool null() override { return value(Name::Null); }
    bool boolean(bool) override { return value(Name::OtherType); }
    bool number_integer(number_integer_t) override { return value(Name::OtherType); }
    bool number_unsigned(number_unsigned_t) override { return value(Name::OtherType); }
    bool number_float(number_float_t, const string_t &) override { return value(Name::OtherType); }
    bool string(string_t &content) override
    {
        if (_nameIsNext && _depth == 1)
            text = std::move(content);
        return value(Name::Text);
    }
    bool binary(binary_t &) override { return value(Name::OtherType); }
    bool start_object(std::size_t) override
    {
        if (_depth == 0)
            topIsObject = true;
        value(Name::OtherType);
        ++_depth;
        return true;
    }
    bool key(string_t &key) override
    {
        _nameIsNext = _depth == 1 && key == "clientName";
        return true;
    }
    bool end_object() override
    {
        --_depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        value(Name::OtherType);
        ++_depth;
        return true;
    }
    bool end_array() override
    {
        --_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &failure) override
    {
        error = failure.what();
        return false;
    }

private:
    bool value(Name kind)
    {
        if (_nameIsNext && _depth == 1) {
            name = kind;
            if (kind != Name::Text)
                text.clear();
        }
        _nameIsNext = false;
        return true;
    }

    int _depth = 0;
    bool _nameIsNext = false;
};

} // namespace

std::optional<std::string> PlayBody::charsetOf(std::string_view contentType)
{
    std::string lower;
    for (char c : contentType)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("charset=");
    if (at == std::string::npos)
        return std::nullopt;
    std::string value(contentType.substr(at + 8));
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

QString PlayBody::clientName(std::string_view contentType, std::string_view body)
{
    const std::string charset = charsetOf(contentType).value_or("utf-8");
    const auto encoding = QStringConverter::encodingForName(charset.c_str());
    if (!encoding)
        throw std::runtime_error("Unsupported charset \"" + charset + "\" in the request body");
    // Stateless: a body that ends inside a character (an odd byte of UTF-16, half a UTF-8
    // sequence) is an error, not a character still to come.
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(body.data(), qsizetype(body.size())));
    if (decoder.hasError())
        throw std::runtime_error("The request body is not valid " + charset + " text");
    if (text.isEmpty())
        return QString::fromLatin1(unknownClient);

    ClientNameReader reader;
    if (!json::sax_parse(text.toStdString(), &reader))
        throw std::runtime_error("The request body is not JSON: " + reader.error);
    if (!reader.topIsObject)
        throw std::runtime_error("The request body must be a JSON object");
    if (reader.name == ClientNameReader::Name::Missing || reader.name == ClientNameReader::Name::Null)
        return QString::fromLatin1(unknownClient);
    if (reader.name != ClientNameReader::Name::Text)
        throw std::runtime_error("\"clientName\" must be a string or null");
    QString client = QString::fromStdString(reader.text);
    if (client.size() > maxClientNameLength) {
        // Cut whole characters only: never half of a surrogate pair.
        qsizetype keep = maxClientNameLength;
        if (client.at(keep - 1).isHighSurrogate())
            --keep;
        client.truncate(keep);
    }
    return client;
}

} // namespace blorp
