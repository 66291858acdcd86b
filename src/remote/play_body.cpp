#include "remote/play_body.h"

#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <cctype>
#include <stdexcept>

namespace blorp {

using json = nlohmann::ordered_json;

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
    QStringDecoder decoder(*encoding);
    const QString text = decoder.decode(QByteArrayView(body.data(), qsizetype(body.size())));
    if (decoder.hasError())
        throw std::runtime_error("The request body is not valid " + charset + " text");
    if (text.isEmpty())
        return QString::fromLatin1(unknownClient);

    json parsed;
    try {
        parsed = json::parse(text.toStdString());
    } catch (const json::exception &error) {
        throw std::runtime_error(std::string("The request body is not JSON: ") + error.what());
    }
    if (!parsed.is_object())
        throw std::runtime_error("The request body must be a JSON object");
    const auto name = parsed.find("clientName");
    if (name == parsed.end() || name->is_null())
        return QString::fromLatin1(unknownClient);
    if (!name->is_string())
        throw std::runtime_error("\"clientName\" must be a string or null");
    QString client = QString::fromStdString(name->get<std::string>());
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
