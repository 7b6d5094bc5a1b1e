#pragma once

#include <QString>

class QSize;

namespace Lumo {

struct WholeFileError;

// Why an image export wrote no file, in the words that the analysis window
// shows the player: each text says that the image was not saved, then why.
namespace ExportFailure {

// A timeline draws only the runs that captured or killed an Eidolon.
QString nothingToDraw();
// The image could not be allocated.
QString tooLargeToDraw();
QString tooLargeForPng(const QSize &size);
// No image writer for the file name's suffix, or one that failed.
QString unknownFormat(const QString &path);
QString notEncoded(const QString &path, const QString &detail);
// The file could not be written as why says: the folder, the disk or the
// file itself.
QString notWritten(const QString &path, const WholeFileError &why);

} // namespace ExportFailure

} // namespace Lumo
