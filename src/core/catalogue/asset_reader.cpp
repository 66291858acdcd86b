#include "core/catalogue/asset_reader.h"

#include <QFile>
#include <QResource>

namespace blorp {

std::optional<QByteArray> AssetReader::read(const QString &assetPath)
{
    const QString name = QStringLiteral(":/") + assetPath;
    const QResource resource(name);
    if (resource.isValid() && resource.data() && resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size());
    QFile asset(name);
    if (!asset.open(QIODevice::ReadOnly))
        return std::nullopt;
    return asset.readAll();
}

} // namespace blorp
