#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <stdexcept>

class QIODevice;

namespace blorp {

// Thin, exception-based wrappers over libzip.

// Raised for anything libzip refuses; what() is libzip's own description.
class ZipError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct ZipInputFile
{
    QString name; // the entry's name
    QString path; // the file whose bytes it holds
};

// Writes an archive of the given files to `target`, each compressed with DEFLATE and stamped
// with `modified`. The files are read one at a time while the archive is written, so memory
// stays small whatever their size. The archive is written beside `target` and renamed over it
// only once complete; on failure nothing is left at `target`. Throws ZipError; an empty list is
// refused, because libzip writes no file for it.
void writeZipArchive(const QString &target, const QList<ZipInputFile> &files, const QDateTime &modified);

// Reads an archive one entry at a time, so that only a small piece of an entry is held at once.
class ZipArchiveReader
{
public:
    struct Entry
    {
        QString name; // as stored, decoded to Unicode
        bool isDirectory = false;
        bool isSymlink = false;
        qint64 size = 0; // decompressed size as the archive states it
    };

    // Throws ZipError when the bytes are not a readable ZIP archive.
    explicit ZipArchiveReader(QByteArray bytes);
    // Reads the archive straight from the file; throws ZipError as above.
    static ZipArchiveReader openFile(const QString &path);
    ~ZipArchiveReader();
    ZipArchiveReader(ZipArchiveReader &&) noexcept;
    ZipArchiveReader &operator=(ZipArchiveReader &&) noexcept;
    ZipArchiveReader(const ZipArchiveReader &) = delete;
    ZipArchiveReader &operator=(const ZipArchiveReader &) = delete;

    qint64 count() const;
    Entry entry(qint64 index) const;
    // Writes the entry's decompressed bytes to `out`, piece by piece. Throws ZipError on a
    // checksum mismatch, an encrypted entry, an unknown compression method, bytes beyond the
    // stated size, or when `out` refuses a write.
    void readTo(qint64 index, QIODevice &out) const;
    // The entry's decompressed bytes; throws as readTo().
    QByteArray read(qint64 index) const;

private:
    ZipArchiveReader();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace blorp
