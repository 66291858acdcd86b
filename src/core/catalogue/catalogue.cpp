#include "core/catalogue/catalogue.h"

#include "core/catalogue/asset_reader.h"
#include "core/catalogue/audio_extensions.h"

#include <QRegularExpression>

#include <algorithm>

namespace blorp {

namespace Catalogue {

QString createLabel(const QString &fileName)
{
    QString text = fileName;
    for (const QString &ext : AudioExtensions::all()) {
        if (text.endsWith(ext, Qt::CaseInsensitive)) {
            text.chop(ext.size());
            break;
        }
    }
    // Drops the two-digit number and its space; a three-digit number leaves a space that
    // the trim below removes.
    if (text.size() > 3)
        text.remove(0, 3);
    text.replace(QLatin1Char('_'), QLatin1Char(' '));

    static const QRegularExpression date(QStringLiteral("\\d{1,2}-\\d{1,2}-\\d{4}.*"));
    static const QRegularExpression time(QStringLiteral("at \\d{1,2}-\\d{1,2}-\\d{1,2}.*"));
    text.remove(date);
    text.remove(time);

    text.replace(QLatin1Char('-'), QLatin1Char(' '));
    text = text.trimmed();
    return text.isEmpty() ? fileName : text;
}

SoundList buildSounds(QStringList fileNames)
{
    // Plain comparison of UTF-16 code units, which QString's operator< is.
    std::sort(fileNames.begin(), fileNames.end());
    SoundList sounds;
    sounds.reserve(fileNames.size());
    for (const QString &name : fileNames)
        sounds.append(SoundButton{createLabel(name), AssetReader::pathOf(name)});
    return sounds;
}

QList<SoundList> pages(const SoundList &sounds)
{
    QList<SoundList> result;
    for (qsizetype i = 0; i < sounds.size(); i += pageSize)
        result.append(sounds.mid(i, pageSize));
    if (result.isEmpty())
        result.append(SoundList{});
    return result;
}

} // namespace Catalogue

} // namespace blorp
