#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace Lumo {

// Why a whole file was not written: the file device's error at the step
// that failed, and the system's text for it.
struct WholeFileError
{
    QFileDevice::FileError error = QFileDevice::NoError;
    QString text;
};

// Writes a file that the program makes, so that it ends either whole or as
// it was: a file of that name that was there before is replaced only once
// every byte of the new one has reached the disk, and a failed write leaves
// nothing behind. The folder has to exist. Where it fails, why says why.
//
// QSaveFile alone does not promise this in Qt 6.4: a buffered block whose
// write fails only when the file is closed is not looked at by commit(),
// which renames the cut file over the old one all the same. So each write
// and an explicit flush() are checked here before commit(), and the writing
// is cancelled where one failed.
bool writeWholeFile(const QString &path, const QByteArray &content, WholeFileError *why = nullptr);

// What a file holds, empty when there is none; nothing when it is there but
// cannot be read, which must not be taken for a missing file by a caller
// that rewrites it.
std::optional<QByteArray> readFileIfThere(const QString &path);

// writeWholeFile into a folder made where missing, for a file that is
// current when it already holds content: that is not written again, since
// it would change nothing and on a full disk it could only fail. current is
// what the file holds as readFileIfThere gave it.
bool writeWholeFileIfChanged(const QString &path, const std::optional<QByteArray> &current,
                             const QByteArray &content);

} // namespace Lumo
