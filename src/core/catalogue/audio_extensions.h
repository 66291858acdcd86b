#pragma once

#include <QString>
#include <QStringList>

namespace blorp {

// The audio file endings the program knows: a clip's label drops them, and the media import
// takes only files that end in one (".aif" is not among them).
namespace AudioExtensions {

inline const QStringList &all()
{
    static const QStringList extensions{QStringLiteral(".wav"), QStringLiteral(".aiff"),
        QStringLiteral(".mp3"), QStringLiteral(".mp4"), QStringLiteral(".m4a")};
    return extensions;
}

// Whether the name ends in one of them, in any case.
inline bool matches(const QString &fileName)
{
    for (const QString &extension : all()) {
        if (fileName.endsWith(extension, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace AudioExtensions

} // namespace blorp
