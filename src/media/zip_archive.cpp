/*
 * Turns libzip's C calls into ZipError exceptions. writeZipArchive registers each file as a source
 * that is read only during zip_close, and gives each entry DEFLATE and one shared modification
 * time; zip_close then writes and renames the archive, which is fsynced afterwards.
 * ZipArchiveReader keeps its zip_t in a heap Private, together with the bytes behind an in-memory
 * archive, so moving a reader never moves the buffer libzip points into. entry(), readTo() and
 * read() address entries by index, from 0 to count() minus one.
 */
#include "media/zip_archive.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>

#include <zip.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace blorp {

namespace {

[[noreturn]] void raise(zip_error_t *error)
{
    // The message is copied before zip_error_fini frees it.
    const QString text = QString::fromUtf8(zip_error_strerror(error));
    zip_error_fini(error);
    throw ZipError(text.toStdString());
}

[[noreturn]] void raise(zip_t *archive)
{
    // The error belongs to the archive, so nothing is released here.
    throw ZipError(zip_error_strerror(zip_get_error(archive)));
}

// Frees a libzip source on every path out, unless released.
struct SourceGuard
{
    zip_source_t *source;
    ~SourceGuard()
    {
        if (source)
            zip_source_free(source);
    }
};

// Closes an entry opened for reading on every path out.
struct EntryGuard
{
    zip_file_t *file;
    ~EntryGuard() { zip_fclose(file); }
};

// Makes the finished archive durable before it is reported as written.
void syncToDisk(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ZipError(std::string("Could not open the written archive: ") + std::strerror(errno));
    const int result = ::fsync(fd);
    // Saved before close(), which may change errno.
    const int error = errno;
    ::close(fd);
    if (result != 0)
        throw ZipError(std::string("Could not write the archive: ") + std::strerror(error));
}

} // namespace

void writeZipArchive(const QString &target, const QList<ZipInputFile> &files, const QDateTime &modified)
{
    if (files.isEmpty())
        throw ZipError("No files to archive");

    int code = 0;
    // ZIP_TRUNCATE starts from an empty archive rather than adding to one already at the target.
    zip_t *archive = zip_open(QFile::encodeName(target).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        // zip_open reports only a numeric code; a zip_error_t is built from it to get its text.
        zip_error_init_with_code(&error, code);
        raise(&error);
    }
    // Copies the message before zip_discard frees the archive and its error; discarding drops
    // every pending entry, so nothing is written.
    const auto failWith = [archive]() {
        const ZipError failure(zip_error_strerror(zip_get_error(archive)));
        zip_discard(archive);
        throw failure;
    };

    const time_t stamp = time_t(modified.toSecsSinceEpoch());
    for (const ZipInputFile &file : files) {
        // Opened and read only while zip_close() writes this entry.
        zip_source_t *entry = zip_source_file(archive, QFile::encodeName(file.path).constData(), 0, -1);
        const QByteArray name = file.name.toUtf8();
        // A null source takes the same failure path as a refused add.
        const zip_int64_t index
            = entry ? zip_file_add(archive, name.constData(), entry, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // zip_file_add takes ownership of the source only on success.
            if (entry)
                zip_source_free(entry);
            failWith();
        }
        // Level 0 asks libzip for its default DEFLATE level.
        if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) < 0
            || zip_file_set_mtime(archive, zip_uint64_t(index), stamp, 0) < 0)
            failWith();
    }
    // libzip writes to a temporary file beside the target and renames it only on success.
    if (zip_close(archive) < 0)
        failWith();
    try {
        syncToDisk(target);
    } catch (...) {
        // The renamed archive is removed, so an archive not known to be durable is never left at
        // the target.
        QFile::remove(target);
        throw;
    }
}

struct ZipArchiveReader::Private
{
    QByteArray bytes; // an in-memory archive's buffer source points into it
    zip_t *archive = nullptr;
};

ZipArchiveReader::ZipArchiveReader()
    : d(std::make_unique<Private>())
{ }

ZipArchiveReader::ZipArchiveReader(QByteArray bytes)
    : d(std::make_unique<Private>())
{
    // Moved into the heap Private first: the buffer source below points at these bytes for the
    // reader's whole lifetime.
    d->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    // libzip takes an empty buffer for an empty archive; it is not one.
    if (d->bytes.isEmpty()) {
        zip_error_set(&error, ZIP_ER_NOZIP, 0);
        raise(&error);
    }
    // If opening fails, the guard frees the source, because libzip does not take it over then.
    SourceGuard source{
        zip_source_buffer_create(d->bytes.constData(), zip_uint64_t(d->bytes.size()), 0, &error)};
    if (!source.source)
        raise(&error);
    d->archive = zip_open_from_source(source.source, ZIP_RDONLY, &error);
    if (!d->archive)
        raise(&error);
    source.source = nullptr; // owned by the archive now
    zip_error_fini(&error);
}

ZipArchiveReader ZipArchiveReader::openFile(const QString &path)
{
    ZipArchiveReader reader;
    int code = 0;
    reader.d->archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!reader.d->archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        raise(&error);
    }
    return reader;
}

ZipArchiveReader::~ZipArchiveReader()
{
    // d is null in a reader that has been moved from.
    if (d && d->archive)
        zip_discard(d->archive);
}

ZipArchiveReader::ZipArchiveReader(ZipArchiveReader &&) noexcept = default;
ZipArchiveReader &ZipArchiveReader::operator=(ZipArchiveReader &&) noexcept = default;

qint64 ZipArchiveReader::count() const
{
    return zip_get_num_entries(d->archive, 0);
}

ZipArchiveReader::Entry ZipArchiveReader::entry(qint64 index) const
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // ZIP_FL_ENC_GUESS hands back the name converted to UTF-8; an entry with no name is an error.
    if (zip_stat_index(d->archive, zip_uint64_t(index), ZIP_FL_ENC_GUESS, &stat) < 0
        || !(stat.valid & ZIP_STAT_NAME))
        raise(d->archive);
    Entry entry;
    entry.name = QString::fromUtf8(stat.name);
    // A size the archive does not state reads as 0.
    entry.size = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : 0;
    // Some Windows tools end folder entries with a backslash.
    entry.isDirectory = entry.name.endsWith(QLatin1Char('/')) || entry.name.endsWith(QLatin1Char('\\'));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(d->archive, zip_uint64_t(index), 0, &system, &attributes) == 0
        && system == ZIP_OPSYS_UNIX) {
        // Unix mode bits sit in the upper 16 bits: 0x41ED0000 gives 0x41ED, octal 040755, a
        // directory.
        const zip_uint32_t mode = attributes >> 16;
        entry.isDirectory = entry.isDirectory || (mode & S_IFMT) == S_IFDIR;
        entry.isSymlink = (mode & S_IFMT) == S_IFLNK;
    }
    return entry;
}

void ZipArchiveReader::readTo(qint64 index, QIODevice &out) const
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Statted again to get the stated size, which bounds the read below.
    if (zip_stat_index(d->archive, zip_uint64_t(index), 0, &stat) < 0)
        raise(d->archive);
    zip_file_t *opened = zip_fopen_index(d->archive, zip_uint64_t(index), 0);
    if (!opened)
        raise(d->archive);
    const EntryGuard file{opened};
    // Without a stated size, neither size check applies.
    const bool sized = stat.valid & ZIP_STAT_SIZE;
    zip_uint64_t done = 0;
    char chunk[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(file.file, chunk, sizeof chunk);
        if (n < 0)
            throw ZipError(zip_file_strerror(file.file));
        if (n == 0)
            break;
        done += zip_uint64_t(n);
        // A crafted entry may inflate far beyond what it states: stop at the stated size.
        if (sized && done > stat.size)
            throw ZipError("Entry is larger than its stated size");
        if (out.write(chunk, n) != n)
            throw ZipError("Could not write: " + out.errorString().toStdString());
    }
    // For example, a stated 100 bytes that inflate to 90 fail here, and to 101 fail inside the
    // loop.
    if (sized && done != stat.size)
        throw ZipError("Entry is shorter than its stated size");
}

QByteArray ZipArchiveReader::read(qint64 index) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer appends to bytes as readTo writes; if readTo throws, the partial bytes go with
    // it.
    buffer.open(QIODevice::WriteOnly);
    readTo(index, buffer);
    return bytes;
}

} // namespace blorp
