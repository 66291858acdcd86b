#include "shortcuts/portal_trigger.h"

#include "shortcuts/x11_keysym.h"

#include <QStringList>

#include <array>
#include <utility>

namespace blorp {

namespace {

// Keysym names where they differ from the character or Qt's name.
constexpr std::array<std::pair<uint32_t, const char *>, 46> keysymNames{{
    {0x20, "space"},
    {0x21, "exclam"},
    {0x22, "quotedbl"},
    {0x23, "numbersign"},
    {0x24, "dollar"},
    {0x25, "percent"},
    {0x26, "ampersand"},
    {0x27, "apostrophe"},
    {0x28, "parenleft"},
    {0x29, "parenright"},
    {0x2a, "asterisk"},
    {0x2b, "plus"},
    {0x2c, "comma"},
    {0x2d, "minus"},
    {0x2e, "period"},
    {0x2f, "slash"},
    {0x3a, "colon"},
    {0x3b, "semicolon"},
    {0x3c, "less"},
    {0x3d, "equal"},
    {0x3e, "greater"},
    {0x3f, "question"},
    {0x40, "at"},
    {0x5b, "bracketleft"},
    {0x5c, "backslash"},
    {0x5d, "bracketright"},
    {0x5e, "asciicircum"},
    {0x5f, "underscore"},
    {0x60, "grave"},
    {0x7b, "braceleft"},
    {0x7c, "bar"},
    {0x7d, "braceright"},
    {0x7e, "asciitilde"},
    {0xff08, "BackSpace"},
    {0xff09, "Tab"},
    {0xff0d, "Return"},
    {0xff13, "Pause"},
    {0xff1b, "Escape"},
    {0xff50, "Home"},
    {0xff51, "Left"},
    {0xff52, "Up"},
    {0xff53, "Right"},
    {0xff54, "Down"},
    {0xff55, "Prior"},
    {0xff56, "Next"},
    {0xff57, "End"},
}};

QString keyName(QKeyCombination combination)
{
    const std::optional<uint32_t> keysym = X11Keysym::fromQt(combination);
    if (keysym) {
        if ((*keysym >= '0' && *keysym <= '9') || (*keysym >= 'a' && *keysym <= 'z'))
            return QString(QChar(char16_t(*keysym)));
        if (*keysym >= 0xffbe && *keysym <= 0xffe0)
            return QStringLiteral("F%1").arg(*keysym - 0xffbe + 1);
        for (const auto &[sym, name] : keysymNames) {
            if (sym == *keysym)
                return QString::fromLatin1(name);
        }
    }
    return QKeySequence(combination.key()).toString(QKeySequence::PortableText);
}

} // namespace

QString PortalTrigger::fromKeys(const QKeySequence &keys)
{
    if (keys.count() != 1)
        return {};
    const QKeyCombination combination = keys[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << keyName(combination);
    return parts.join(QLatin1Char('+'));
}

} // namespace blorp
