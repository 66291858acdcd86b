#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <stdexcept>

namespace blorp {

// Thin, exception-based wrappers over libzip that work on archives held in memory.

// Raised for anything libzip refuses; what() is libzip's own description.
class ZipError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ZipInputFile
{
    QString name;
    QByteArray bytes;
};

// An archive of the given files, each compressed with DEFLATE and stamped with `modified`.
// Throws ZipError; an empty list is refused, because libzip writes no bytes for it.
QByteArray encodeZipArchive(const QList<ZipInputFile> &files, const QDateTime &modified);

// Reads an archive from memory one entry at a time, so that only one entry's
// decompressed bytes are held at once.
class ZipArchiveReader
{
public:
    struct Entry
    {
        QString name; // as stored, decoded to Unicode
        bool isDirectory = false;
        bool isSymlink = false;
    };

    // Throws ZipError when the bytes are not a readable ZIP archive.
    explicit ZipArchiveReader(QByteArray bytes);
    ~ZipArchiveReader();
    ZipArchiveReader(const ZipArchiveReader &) = delete;
    ZipArchiveReader &operator=(const ZipArchiveReader &) = delete;

    qint64 count() const;
    Entry entry(qint64 index) const;
    // The entry's decompressed bytes; throws ZipError (also on a checksum mismatch).
    QByteArray read(qint64 index) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace blorp
