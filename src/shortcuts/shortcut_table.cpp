#include "shortcuts/shortcut_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <nlohmann/json.hpp>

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

// A key that types a character (Qt's codes below the special keys are the characters) with
// Shift at most: a grab of it would take that character from every program.
bool typesOnly(const QKeySequence &keys)
{
    if (keys.count() != 1)
        return false;
    const QKeyCombination combination = keys[0];
    return combination.key() < Qt::Key_Escape
        && !(combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

} // namespace

bool ShortcutTable::isBoardAction(const QString &action)
{
    return action == stopAction || action == randomAction || action == replayAction;
}

bool ShortcutTable::isUsable(const QKeySequence &keys)
{
    return refusal(keys).isEmpty();
}

QString ShortcutTable::refusal(const QKeySequence &keys)
{
    static const QString notACombination
        = QStringLiteral("It needs Ctrl, Alt, Shift or Super, and one more key.");
    if (keys.count() != 1)
        return notACombination;
    const QKeyCombination combination = keys[0];
    const int key = combination.key();
    if (key == 0 || key == Qt::Key_unknown || isModifierKey(key))
        return notACombination;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if ((modifiers & ~(usableModifiers | Qt::KeypadModifier)) || !(modifiers & usableModifiers))
        return QStringLiteral("%1 has no modifier. %2").arg(displayText(QKeySequence(key)), notACombination);
    if (typesOnly(keys))
        return QStringLiteral("%1 only types a character: a key that types needs Ctrl, Alt or Super.")
            .arg(displayText(keys));
    return {};
}

ShortcutTable::Parsed ShortcutTable::parse(const QString &text, const QSet<QString> &clipIds)
{
    Parsed parsed;
    if (text.trimmed().isEmpty())
        return parsed;
    // Read in the text's order (QJsonObject sorts its keys), so that the first of two actions
    // with the same combination keeps it.
    nlohmann::ordered_json document;
    try {
        document = nlohmann::ordered_json::parse(text.toStdString());
    } catch (const nlohmann::json::exception &) { }
    if (!document.is_object()) {
        parsed.problems << QStringLiteral(
            "shortcuts/global is not a JSON object; no global shortcuts are set");
        return parsed;
    }
    QMap<QKeySequence, QString> taken; // combination -> the action that has it
    for (const auto &[name, entry] : document.items()) {
        const QString action = QString::fromStdString(name);
        const QString value
            = entry.is_string() ? QString::fromStdString(entry.get<std::string>()) : QString();
        const QString written = QString::fromStdString(entry.dump());
        const QKeySequence keys = QKeySequence::fromString(value, QKeySequence::PortableText);
        // fromString is lenient: only text that reads back the same is taken as meant.
        const bool readsBack = entry.is_string()
            && keys.toString(QKeySequence::PortableText).compare(value.trimmed(), Qt::CaseInsensitive) == 0;
        if (!readsBack || !isUsable(keys)) {
            parsed.problems << (readsBack && typesOnly(keys)
                    ? QStringLiteral("shortcuts/global: ignoring \"%1\": %2 only types a character "
                                     "(a key that types needs Ctrl, Alt or Super)")
                          .arg(action, written)
                    : QStringLiteral("shortcuts/global: ignoring \"%1\": %2 is not a key combination "
                                     "with a modifier")
                          .arg(action, written));
            continue;
        }
        if (!isBoardAction(action) && !clipIds.contains(action)) {
            parsed.dormant.insert(action, keys); // binds nothing, so takes nothing
            continue;
        }
        if (const auto first = taken.constFind(keys); first != taken.constEnd()) {
            parsed.problems << QStringLiteral(
                "shortcuts/global: ignoring \"%1\": %2 is the shortcut of \"%3\" already")
                                   .arg(action, written, *first);
            continue;
        }
        taken.insert(keys, action);
        parsed.bindings.insert(action, keys);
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

QString ShortcutTable::actionLabel(const QString &action, const SoundList &sounds)
{
    if (action == stopAction)
        return QStringLiteral("Stop");
    if (action == randomAction)
        return QStringLiteral("Random clip");
    if (action == replayAction)
        return QStringLiteral("Replay");
    for (const SoundButton &clip : sounds) {
        if (clip.path == action)
            return clip.label;
    }
    return action;
}

QString ShortcutTable::displayText(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::PortableText);
}

} // namespace blorp
