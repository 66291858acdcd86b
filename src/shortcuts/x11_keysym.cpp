#include "shortcuts/x11_keysym.h"

#include <array>
#include <utility>

namespace blorp {

namespace {

// Keys whose X11 keysym differs from Qt's code.
constexpr std::array<std::pair<int, uint32_t>, 36> specialKeys{{
    {Qt::Key_Escape, 0xff1b},
    {Qt::Key_Tab, 0xff09},
    {Qt::Key_Backtab, 0xfe20},
    {Qt::Key_Backspace, 0xff08},
    {Qt::Key_Return, 0xff0d},
    {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Insert, 0xff63},
    {Qt::Key_Delete, 0xffff},
    {Qt::Key_Pause, 0xff13},
    {Qt::Key_Print, 0xff61},
    {Qt::Key_SysReq, 0xff15},
    {Qt::Key_Home, 0xff50},
    {Qt::Key_End, 0xff57},
    {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},
    {Qt::Key_Right, 0xff53},
    {Qt::Key_Down, 0xff54},
    {Qt::Key_PageUp, 0xff55},
    {Qt::Key_PageDown, 0xff56},
    {Qt::Key_Menu, 0xff67},
    {Qt::Key_Help, 0xff6a},
    {Qt::Key_Clear, 0xff0b},
    {Qt::Key_VolumeDown, 0x1008ff11},
    {Qt::Key_VolumeMute, 0x1008ff12},
    {Qt::Key_VolumeUp, 0x1008ff13},
    {Qt::Key_MediaPlay, 0x1008ff14},
    {Qt::Key_MediaStop, 0x1008ff15},
    {Qt::Key_MediaPrevious, 0x1008ff16},
    {Qt::Key_MediaNext, 0x1008ff17},
    {Qt::Key_MediaPause, 0x1008ff31},
    {Qt::Key_MediaTogglePlayPause, 0x1008ff14},
    {Qt::Key_LaunchMail, 0x1008ff19},
    {Qt::Key_HomePage, 0x1008ff18},
    {Qt::Key_Search, 0x1008ff1b},
    {Qt::Key_Calculator, 0x1008ff1d},
    {Qt::Key_Explorer, 0x1008ff5d},
}};

// The keypad's keys as Qt reports them (with the keypad flag).
std::optional<uint32_t> keypadKeysym(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return 0xffb0 + uint32_t(key - Qt::Key_0);
    switch (key) {
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Asterisk:
        return 0xffaa;
    case Qt::Key_Plus:
        return 0xffab;
    case Qt::Key_Minus:
        return 0xffad;
    case Qt::Key_Period:
        return 0xffae;
    case Qt::Key_Slash:
        return 0xffaf;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<uint32_t> X11Keysym::fromQt(QKeyCombination combination)
{
    const int key = combination.key();
    if (combination.keyboardModifiers() & Qt::KeypadModifier) {
        if (const std::optional<uint32_t> keypad = keypadKeysym(key))
            return keypad;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return 0xffbe + uint32_t(key - Qt::Key_F1);
    // Latin-1: Qt's code is the keysym; letters grab by their lower-case sym.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return uint32_t(key - Qt::Key_A + 'a');
    if ((key >= 0x20 && key <= 0x7e) || (key >= 0xa0 && key <= 0xff))
        return uint32_t(key);
    for (const auto &[qtKey, keysym] : specialKeys) {
        if (qtKey == key)
            return keysym;
    }
    return std::nullopt;
}

} // namespace blorp
