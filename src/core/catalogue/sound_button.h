#pragma once

#include <QList>
#include <QString>

namespace blorp {

// One catalogue entry. The path ("assets/" + file name) is the clip's identity everywhere.
struct SoundButton
{
    QString label;
    QString path;

    bool operator==(const SoundButton &) const = default;
};

using SoundList = QList<SoundButton>;

} // namespace blorp
