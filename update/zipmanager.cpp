#include "zipmanager.h"

#include <QDebug>
#include <QFile>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumo {

namespace {

constexpr qsizetype copyBlock = 64 * 1024;

// What fopen would do for the same mode string; false for a mode it rejects.
bool accessFor(const char *mode, QIODevice::OpenMode *access)
{
    if (!mode)
        return false;
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        *access = (update ? QIODevice::ReadWrite : QIODevice::ReadOnly) | QIODevice::ExistingOnly;
        break;
    case 'w':
        *access = (update ? QIODevice::ReadWrite : QIODevice::WriteOnly) | QIODevice::Truncate;
        break;
    case 'a':
        *access = (update ? QIODevice::ReadWrite : QIODevice::WriteOnly) | QIODevice::Append;
        break;
    default:
        return false;
    }
    if (std::strchr(mode, 'x') && mode[0] == 'w')
        *access |= QIODevice::NewOnly;
    return true;
}

void logOpenFailure(const char *path, int error)
{
    qCritical().noquote() << "zipOpenFile: cannot open" << QString::fromUtf8(path) << "- error"
                          << error << std::strerror(error);
}

QString libzipText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// libzip has no call of its own for this; a name ending in "/" is its way,
// and the DOS folder bit (also in the low byte of Unix-made archives) or a
// Unix folder mode mark the others.
bool isFolder(zip_t *archive, zip_uint64_t index, const char *name)
{
    const size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '/')
        return true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    if (system == ZIP_OPSYS_UNIX && S_ISDIR(attributes >> 16))
        return true;
    return (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_UNIX) && (attributes & 0x10) != 0;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Through the descriptor, not a C stream: a write that comes up short (a full
// disk) must be seen where it happens, and a stream's buffered writes are
// seen late or not at all.
bool writeAll(int out, const char *data, size_t size, QString *why)
{
    while (size > 0) {
        const ssize_t written = ::write(out, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *why = written < 0 ? systemText(errno) : QStringLiteral("nothing could be written");
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

// The file's bytes are on the disk and as many as the entry holds: a file
// system may report a lack of space only when it stores what it was given.
bool syncAndMeasure(int out, zip_uint64_t size, QString *why)
{
    int synced;
    do
        synced = ::fsync(out);
    while (synced != 0 && errno == EINTR);
    if (synced != 0) {
        *why = systemText(errno);
        return false;
    }
    struct stat written;
    if (::fstat(out, &written) != 0) {
        *why = systemText(errno);
        return false;
    }
    if (zip_uint64_t(written.st_size) != size) {
        *why = QStringLiteral("the unpacked file holds %1 of the entry's %2 bytes")
                       .arg(qint64(written.st_size))
                       .arg(size);
        return false;
    }
    return true;
}

// Writes one entry to out, reading no further than the size its header
// states: libzip would go on past a lying header.
bool extractEntry(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat, const QString &out,
                  QString *why)
{
    if (!(stat.valid & ZIP_STAT_SIZE)) {
        *why = QStringLiteral("the entry's size is unknown");
        return false;
    }
    zip_file_t *entry = zip_fopen_index(archive, index, 0);
    if (!entry) {
        *why = QString::fromUtf8(zip_strerror(archive));
        return false;
    }
    const int file = zipOpenDescriptor(out.toUtf8().constData(), "wb");
    if (file < 0) {
        zip_fclose(entry);
        *why = QStringLiteral("cannot create ") + out;
        return false;
    }

    QByteArray buffer(copyBlock, Qt::Uninitialized);
    zip_uint64_t remaining = stat.size;
    bool ok = true;
    while (ok && remaining > 0) {
        const zip_uint64_t want = std::min<zip_uint64_t>(remaining, zip_uint64_t(buffer.size()));
        const zip_int64_t got = zip_fread(entry, buffer.data(), want);
        if (got < 0) {
            *why = QString::fromUtf8(zip_file_strerror(entry));
            ok = false;
        } else if (got == 0) {
            *why = QStringLiteral("the entry ends before the size its header states");
            ok = false;
        } else if (!writeAll(file, buffer.constData(), size_t(got), why)) {
            ok = false;
        } else {
            remaining -= zip_uint64_t(got);
        }
    }
    if (ok) {
        // One byte past the stated size: a header that understates the entry
        // is refused, and reaching the entry's end lets libzip check its CRC.
        char probe;
        const zip_int64_t got = zip_fread(entry, &probe, 1);
        if (got < 0) {
            *why = QString::fromUtf8(zip_file_strerror(entry));
            ok = false;
        } else if (got > 0) {
            *why = QStringLiteral("the entry holds more than the size its header states");
            ok = false;
        }
    }
    if (ok && !syncAndMeasure(file, stat.size, why))
        ok = false;
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    if (::close(file) != 0 && ok) {
        *why = systemText(errno);
        ok = false;
    }
    const int closed = zip_fclose(entry);
    if (closed != 0 && ok) {
        *why = libzipText(closed);
        ok = false;
    }
    return ok;
}

} // namespace

int zipOpenDescriptor(const char *path, const char *mode)
{
    QIODevice::OpenMode access;
    if (!path || !accessFor(mode, &access)) {
        logOpenFailure(path ? path : "", EINVAL);
        return -1;
    }
    QFile file(QString::fromUtf8(path));
    errno = 0;
    if (!file.open(access)) {
        logOpenFailure(path, errno ? errno : EIO);
        return -1;
    }
    // Close-on-exec, so that the restarted program inherits none of them.
    const int duplicate = ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        logOpenFailure(path, errno);
    return duplicate;
}

FILE *zipOpenFile(const char *path, const char *mode)
{
    const int descriptor = zipOpenDescriptor(path, mode);
    if (descriptor < 0)
        return nullptr;
    FILE *stream = ::fdopen(descriptor, mode);
    if (!stream) {
        const int error = errno;
        ::close(descriptor);
        logOpenFailure(path, error);
    }
    return stream;
}

ZipManager::ZipManager(QObject *parent)
    : QObject(parent)
{ }

QString ZipManager::entryFileName(const QString &entryName)
{
    const qsizetype cut =
            std::max(entryName.lastIndexOf(QLatin1Char('/')), entryName.lastIndexOf('\\'));
    const QString name = entryName.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

bool ZipManager::extractAll(const QString &zipPath, const QString &destDir)
{
    int error = ZIP_ER_OPEN;
    zip_t *archive = nullptr;
    const int descriptor = zipOpenDescriptor(zipPath.toUtf8().constData(), "rb");
    if (descriptor >= 0) {
        archive = zip_fdopen(descriptor, 0, &error);
        if (!archive)
            ::close(descriptor);
    }
    if (!archive) {
        qCritical("mz_zip_reader_init_file() failed!");
        qCritical().noquote() << libzipText(error);
        return false;
    }

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0
            || !(stat.valid & ZIP_STAT_NAME)) {
            qCritical("mz_zip_reader_file_stat() failed!");
            qCritical().noquote() << zip_strerror(archive);
            zip_discard(archive);
            return false;
        }
        if (isFolder(archive, zip_uint64_t(index), stat.name))
            continue;

        // Only the last component of the name is used: nothing lands outside
        // destDir, whatever folders the entry names.
        const QString name = entryFileName(QString::fromUtf8(stat.name));
        QString why;
        if (name.isEmpty())
            why = QStringLiteral("the entry \"") + QString::fromUtf8(stat.name)
                    + QStringLiteral("\" has no usable file name");
        // Located by its index, not its name: of two entries with one name the
        // later is the one that stays.
        if (!why.isEmpty()
            || !extractEntry(archive, zip_uint64_t(index), stat, destDir + '/' + name, &why)) {
            qCritical("mz_zip_reader_extract_file_to_file() failed!");
            qCritical().noquote() << why;
            zip_discard(archive);
            return false;
        }
    }
    zip_discard(archive);
    return true;
}

} // namespace Lumo
