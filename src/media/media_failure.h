#pragma once

#include <QString>

#include <stdexcept>

namespace blorp {

// A media operation's failure; its text follows the dialog's fixed prefix.
[[noreturn]] inline void failMedia(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

} // namespace blorp
