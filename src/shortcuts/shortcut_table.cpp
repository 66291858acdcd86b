#include "shortcuts/shortcut_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace blorp {

namespace {

constexpr Qt::KeyboardModifiers usableModifiers
    = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

// The value as it is written in the file, so that the line points at it.
QString writtenValue(const QJsonValue &value)
{
    const QString text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    return text.mid(1, text.size() - 2);
}

} // namespace

bool ShortcutTable::isBoardAction(const QString &action)
{
    return action == stopAction || action == randomAction || action == replayAction;
}

bool ShortcutTable::isUsable(const QKeySequence &keys)
{
    if (keys.count() != 1)
        return false;
    const QKeyCombination combination = keys[0];
    const int key = combination.key();
    if (key == 0 || key == Qt::Key_unknown || isModifierKey(key))
        return false;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers & ~(usableModifiers | Qt::KeypadModifier))
        return false;
    return bool(modifiers & usableModifiers);
}

ShortcutTable::Parsed ShortcutTable::parse(const QString &text, const QSet<QString> &clipIds)
{
    Parsed parsed;
    if (text.trimmed().isEmpty())
        return parsed;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        parsed.problems << QStringLiteral(
            "shortcuts/global is not a JSON object; no global shortcuts are set");
        return parsed;
    }
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString action = it.key();
        const QString value = it.value().toString();
        const QKeySequence keys = QKeySequence::fromString(value, QKeySequence::PortableText);
        // fromString is lenient: only text that reads back the same is taken as meant.
        if (!it.value().isString() || !isUsable(keys)
            || keys.toString(QKeySequence::PortableText).compare(value.trimmed(), Qt::CaseInsensitive) != 0) {
            parsed.problems << QStringLiteral(
                "shortcuts/global: ignoring \"%1\": %2 is not a key combination "
                "with a modifier")
                                   .arg(action, writtenValue(it.value()));
            continue;
        }
        if (isBoardAction(action) || clipIds.contains(action))
            parsed.bindings.insert(action, keys);
        else
            parsed.dormant.insert(action, keys);
    }
    return parsed;
}

QString ShortcutTable::serialize(const Bindings &bindings)
{
    QJsonObject object;
    for (auto it = bindings.constBegin(); it != bindings.constEnd(); ++it)
        object.insert(it.key(), it.value().toString(QKeySequence::PortableText));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString ShortcutTable::displayText(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::PortableText);
}

} // namespace blorp
