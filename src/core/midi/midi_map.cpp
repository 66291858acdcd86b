#include "core/midi/midi_map.h"

#include "core/catalogue/catalogue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace blorp {

namespace {

// The value as it is written in the file, so that the line points at it.
QString writtenValue(const QJsonValue &value)
{
    const QString text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    return text.mid(1, text.size() - 2);
}

std::optional<int> pageOf(const QString &action)
{
    static const QRegularExpression page(QStringLiteral("^page ([1-9][0-9]*)$"));
    const QRegularExpressionMatch match = page.match(action);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

} // namespace

std::optional<MidiEvent> MidiEvent::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 3 || bytes[1] > 127 || bytes[2] > 127)
        return std::nullopt;
    MidiEvent event;
    event.channel = (bytes[0] & 0x0F) + 1;
    event.number = bytes[1];
    event.value = bytes[2];
    switch (bytes[0] & 0xF0) {
    case 0x80:
        event.value = 0; // the release velocity means nothing here
        return event;
    case 0x90:
        return event;
    case 0xB0:
        event.kind = Kind::Control;
        return event;
    default:
        return std::nullopt;
    }
}

std::array<std::uint8_t, 3> MidiEvent::encode() const
{
    const auto status = std::uint8_t((kind == Kind::Control ? 0xB0
                                             : value > 0    ? 0x90
                                                            : 0x80)
        | ((channel - 1) & 0x0F));
    return {status, std::uint8_t(number & 0x7F), std::uint8_t(value & 0x7F)};
}

std::optional<MidiTrigger> MidiTrigger::parse(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(?:ch([0-9]{1,2}) )?(note|cc) ([0-9]{1,3})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    MidiTrigger trigger;
    trigger.kind
        = match.captured(2) == QLatin1String("cc") ? MidiEvent::Kind::Control : MidiEvent::Kind::Note;
    trigger.number = match.captured(3).toInt();
    if (trigger.number > 127)
        return std::nullopt;
    if (match.hasCaptured(1)) {
        const int channel = match.captured(1).toInt();
        if (channel < 1 || channel > 16)
            return std::nullopt;
        trigger.channel = channel;
    }
    return trigger;
}

QString MidiTrigger::text() const
{
    const QString base
        = QStringLiteral("%1 %2")
              .arg(kind == MidiEvent::Kind::Control ? QStringLiteral("cc") : QStringLiteral("note"))
              .arg(number);
    return channel ? QStringLiteral("ch%1 %2").arg(*channel).arg(base) : base;
}

bool MidiTrigger::matches(const MidiEvent &event) const
{
    return event.kind == kind && event.number == number && (!channel || *channel == event.channel);
}

bool MidiTrigger::overlaps(const MidiTrigger &other) const
{
    return kind == other.kind && number == other.number
        && (!channel || !other.channel || *channel == *other.channel);
}

MidiMap MidiMap::parse(const QString &text, QStringList *problems)
{
    MidiMap map;
    if (text.trimmed().isEmpty())
        return map;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        if (problems)
            *problems << QStringLiteral("midi/map is not a JSON object; no MIDI bindings are set");
        return map;
    }
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const auto trigger = MidiTrigger::parse(it.key());
        if (!trigger) {
            if (problems)
                *problems << QStringLiteral(
                    "midi/map: ignoring \"%1\": not \"note N\" or \"cc N\" (N 0 to 127), "
                    "with \"chC \" (C 1 to 16) before it for one channel")
                                 .arg(it.key());
            continue;
        }
        if (!it.value().isString() || !isAction(it.value().toString())) {
            if (problems)
                *problems << QStringLiteral(
                    "midi/map: ignoring \"%1\": %2 is not \"stop\", \"random\", \"replay\", \"page N\" "
                    "(1 to %3) or a clip id")
                                 .arg(it.key(), writtenValue(it.value()))
                                 .arg(Catalogue::boardPages);
            continue;
        }
        map._entries.append({*trigger, it.value().toString()});
    }
    return map;
}

QString MidiMap::serialize() const
{
    QJsonObject object;
    for (const Entry &entry : _entries)
        object.insert(entry.first.text(), entry.second);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool MidiMap::isAction(const QString &action)
{
    if (action.startsWith(QLatin1String("page "))) {
        const auto page = pageOf(action);
        return page && *page >= 1 && *page <= Catalogue::boardPages;
    }
    // Anything else names a clip (or the three board actions); a clip the catalogue does not
    // have now simply does nothing.
    return !action.trimmed().isEmpty();
}

std::optional<QString> MidiMap::actionFor(const MidiEvent &event) const
{
    if (!event.presses())
        return std::nullopt;
    std::optional<QString> anyChannel;
    for (const Entry &entry : _entries) {
        if (!entry.first.matches(event))
            continue;
        if (entry.first.channel)
            return entry.second;
        if (!anyChannel)
            anyChannel = entry.second;
    }
    return anyChannel;
}

std::optional<MidiTrigger> MidiMap::triggerOf(const QString &action) const
{
    for (const Entry &entry : _entries) {
        if (entry.second == action)
            return entry.first;
    }
    return std::nullopt;
}

std::optional<MidiMap::Entry> MidiMap::conflict(const MidiTrigger &trigger, const QString &action) const
{
    for (const Entry &entry : _entries) {
        if (entry.second != action && entry.first.overlaps(trigger))
            return entry;
    }
    return std::nullopt;
}

void MidiMap::bind(const MidiTrigger &trigger, const QString &action)
{
    _entries.removeIf([&](const Entry &entry) { return entry.second == action || entry.first == trigger; });
    _entries.append({trigger, action});
}

void MidiMap::unbind(const QString &action)
{
    _entries.removeIf([&](const Entry &entry) { return entry.second == action; });
}

} // namespace blorp
