#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <zip.h>

namespace LumoTest {

struct ZipEntry
{
    QString name;
    QByteArray content;
    bool folder = false;
};

// How writeZip packs the files: as libzip chooses (deflated, or stored where
// that is smaller); deflated at the fastest level, for a large file, which an
// extractor inflates as any other deflated entry while its packing costs a
// third; or stored (whose sizes a test can then patch in place).
enum class Packing { Chosen, FastDeflated, Stored };

// Writes a real zip archive with libzip.
inline bool writeZip(const QString &path, const QList<ZipEntry> &entries,
                     Packing packing = Packing::Chosen)
{
    int error = 0;
    zip_t *archive =
            zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const ZipEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        zip_int64_t index = -1;
        if (entry.folder) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the data at zip_close and frees the copy it is
            // given then; an empty buffer it never holds, so an empty entry
            // gets none.
            const size_t size = size_t(entry.content.size());
            void *copy = size > 0 ? malloc(size) : nullptr;
            if (copy)
                memcpy(copy, entry.content.constData(), size);
            zip_source_t *source = zip_source_buffer(archive, copy, size, copy ? 1 : 0);
            if (!source) {
                free(copy);
                zip_discard(archive);
                return false;
            }
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
            } else if (packing != Packing::Chosen) {
                // Level 1 is deflate's fastest.
                const bool stored = packing == Packing::Stored;
                if (zip_set_file_compression(archive, zip_uint64_t(index),
                                             stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 1)
                    != 0)
                    index = -1;
            }
        }
        if (index < 0) {
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

// Overwrites the uncompressed size that the local and the central header
// of a stored entry state, so the header lies about the entry.
inline bool patchStatedSize(const QString &path, const QByteArray &name, quint32 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const auto put32 = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((size >> (8 * i)) & 0xff);
    };
    const auto get16 = [&](qsizetype at) {
        return int(quint8(bytes.at(at))) | int(quint8(bytes.at(at + 1))) << 8;
    };
    int patched = 0;
    for (const auto &[signature, nameLengthAt, nameAt, sizeAt] :
         {std::tuple {QByteArray("PK\x03\x04", 4), 26, 30, 22},
          std::tuple {QByteArray("PK\x01\x02", 4), 28, 46, 24}}) {
        for (qsizetype at = bytes.indexOf(signature); at >= 0;
             at = bytes.indexOf(signature, at + 4)) {
            if (at + nameAt > bytes.size())
                break;
            if (bytes.mid(at + nameAt, get16(at + nameLengthAt)) == name) {
                put32(at + sizeAt);
                ++patched;
            }
        }
    }
    file.seek(0);
    return patched == 2 && file.write(bytes) == bytes.size();
}

} // namespace LumoTest
