#include "media/zip_archive.h"

#include <zip.h>

#include <sys/stat.h>

#include <cstdio>

namespace blorp {

namespace {

[[noreturn]] void raise(zip_error_t *error)
{
    const QString text = QString::fromUtf8(zip_error_strerror(error));
    zip_error_fini(error);
    throw ZipError(text.toStdString());
}

[[noreturn]] void raise(zip_t *archive)
{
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

QByteArray readWholeSource(zip_source_t *source)
{
    if (zip_source_open(source) < 0)
        raise(zip_source_error(source));
    QByteArray bytes;
    zip_int64_t size = -1;
    if (zip_source_seek(source, 0, SEEK_END) == 0)
        size = zip_source_tell(source);
    if (size < 0 || zip_source_seek(source, 0, SEEK_SET) < 0) {
        zip_source_close(source);
        raise(zip_source_error(source));
    }
    bytes.resize(size);
    zip_int64_t done = 0;
    while (done < size) {
        const zip_int64_t n = zip_source_read(source, bytes.data() + done, zip_uint64_t(size - done));
        if (n <= 0) {
            zip_source_close(source);
            if (n < 0)
                raise(zip_source_error(source));
            throw ZipError("Archive ended early");
        }
        done += n;
    }
    zip_source_close(source);
    return bytes;
}

} // namespace

QByteArray encodeZipArchive(const QList<ZipInputFile> &files, const QDateTime &modified)
{
    if (files.isEmpty())
        throw ZipError("No files to archive");

    zip_error_t error;
    zip_error_init(&error);
    SourceGuard buffer{zip_source_buffer_create(nullptr, 0, 0, &error)};
    if (!buffer.source)
        raise(&error);
    zip_t *archive = zip_open_from_source(buffer.source, ZIP_TRUNCATE, &error);
    if (!archive)
        raise(&error);
    // The archive would free the buffer on close; we still need to read it.
    zip_source_keep(buffer.source);

    const time_t stamp = time_t(modified.toSecsSinceEpoch());
    for (const ZipInputFile &file : files) {
        // libzip reads the bytes at zip_close(); `files` outlives that.
        zip_source_t *entry
            = zip_source_buffer(archive, file.bytes.constData(), zip_uint64_t(file.bytes.size()), 0);
        const QByteArray name = file.name.toUtf8();
        const zip_int64_t index
            = entry ? zip_file_add(archive, name.constData(), entry, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (entry)
                zip_source_free(entry);
            const ZipError failure(zip_error_strerror(zip_get_error(archive)));
            zip_discard(archive);
            throw failure;
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) < 0
            || zip_file_set_mtime(archive, zip_uint64_t(index), stamp, 0) < 0) {
            const ZipError failure(zip_error_strerror(zip_get_error(archive)));
            zip_discard(archive);
            throw failure;
        }
    }
    if (zip_close(archive) < 0) {
        const ZipError failure(zip_error_strerror(zip_get_error(archive)));
        zip_discard(archive);
        throw failure;
    }
    return readWholeSource(buffer.source);
}

struct ZipArchiveReader::Private
{
    QByteArray bytes; // the buffer source points into it
    zip_t *archive = nullptr;
};

ZipArchiveReader::ZipArchiveReader(QByteArray bytes)
    : d(std::make_unique<Private>())
{
    d->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    // libzip takes an empty buffer for an empty archive; it is not one.
    if (d->bytes.isEmpty()) {
        zip_error_set(&error, ZIP_ER_NOZIP, 0);
        raise(&error);
    }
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

ZipArchiveReader::~ZipArchiveReader()
{
    if (d->archive)
        zip_discard(d->archive);
}

qint64 ZipArchiveReader::count() const
{
    return zip_get_num_entries(d->archive, 0);
}

ZipArchiveReader::Entry ZipArchiveReader::entry(qint64 index) const
{
    const char *name = zip_get_name(d->archive, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
    if (!name)
        raise(d->archive);
    Entry entry;
    entry.name = QString::fromUtf8(name);
    // Some Windows tools end folder entries with a backslash.
    entry.isDirectory = entry.name.endsWith(QLatin1Char('/')) || entry.name.endsWith(QLatin1Char('\\'));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(d->archive, zip_uint64_t(index), 0, &system, &attributes) == 0
        && system == ZIP_OPSYS_UNIX) {
        const zip_uint32_t mode = attributes >> 16;
        entry.isDirectory = entry.isDirectory || (mode & S_IFMT) == S_IFDIR;
        entry.isSymlink = (mode & S_IFMT) == S_IFLNK;
    }
    return entry;
}

QByteArray ZipArchiveReader::read(qint64 index) const
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(d->archive, zip_uint64_t(index), 0, &stat) < 0)
        raise(d->archive);
    zip_file_t *file = zip_fopen_index(d->archive, zip_uint64_t(index), 0);
    if (!file)
        raise(d->archive);
    QByteArray bytes;
    char chunk[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
        if (n < 0) {
            const ZipError failure(zip_file_strerror(file));
            zip_fclose(file);
            throw failure;
        }
        if (n == 0)
            break;
        bytes.append(chunk, qsizetype(n));
    }
    zip_fclose(file);
    if ((stat.valid & ZIP_STAT_SIZE) && zip_uint64_t(bytes.size()) != stat.size)
        throw ZipError("Entry is shorter than its stated size");
    return bytes;
}

} // namespace blorp
