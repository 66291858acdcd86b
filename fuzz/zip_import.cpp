// The untrusted half of a ZIP import on any bytes: the archive reader either refuses the
// archive (or an entry) with ZipError or reads it, and every entry name is placed inside the
// inbox or refused, never outside.
#include "media/inbox_import.h"
#include "media/zip_archive.h"

#include <QDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace blorp;
    static const QString inbox = QStringLiteral("/fuzz/quonk_inbox");
    try {
        const ZipArchiveReader reader(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        const qint64 count = reader.count();
        if (count < 0)
            std::abort();
        for (qint64 i = 0; i < count && i < 64; ++i) {
            try {
                const ZipArchiveReader::Entry entry = reader.entry(i);
                if (const std::optional<QString> target = InboxImport::targetFor(inbox, entry.name)) {
                    const QString clean = QDir::cleanPath(*target);
                    if (!clean.startsWith(inbox + QLatin1Char('/')))
                        std::abort();
                }
                if (!entry.isDirectory && !entry.isSymlink)
                    (void)reader.read(i);
            } catch (const ZipError &) { }
        }
    } catch (const ZipError &) { }
    return 0;
}
