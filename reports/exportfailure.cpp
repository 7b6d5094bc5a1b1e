/*
 * Builds the messages shown when an export writes no file. Each function marks its English text
 * for translation, fills in sizes or native-style paths, and returns it. notWritten picks a single
 * cause from the folder, the write error and the file itself, taking the first check that matches.
 */
#include "exportfailure.h"

#include "pngencoder.h"
#include "wholefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSize>

#include <cerrno>

namespace Lumo::ExportFailure {

namespace {

// Each text is marked for translation where it stands.
QString notSaved(const char *why)
{
    // The marker at each call only records the text for extraction; the lookup happens here, under
    // the same context, so both must keep the name AnalysisWindow.
    return QCoreApplication::translate("AnalysisWindow", why);
}

QString shown(const QString &path)
{
    // Shows separators as the platform writes them, so a/b.png becomes a\b.png on Windows.
    return QDir::toNativeSeparators(path);
}

// Qt tells why a file operation failed only in the system's words, which
// it makes from the error number as qt_error_string does.
bool saysOneOf(const QString &text, std::initializer_list<int> errors)
{
    for (int error : errors) {
        // An exact comparison of the whole text.
        if (text == qt_error_string(error))
            return true;
    }
    return false;
}

} // namespace

QString nothingToDraw()
{
    return notSaved(
            QT_TRANSLATE_NOOP("AnalysisWindow",
                              "The image was not saved: no run of this night captured or killed an "
                              "Eidolon, so it has nothing to show."));
}

QString tooLargeToDraw()
{
    return notSaved(QT_TRANSLATE_NOOP(
            "AnalysisWindow",
            "The image was not saved: it is too large for the memory of this computer."));
}

QString tooLargeForPng(const QSize &size)
{
    // Each arg fills the lowest marker left, so width, height and the limit land in %1, %2 and %3
    // in that order.
    return notSaved(QT_TRANSLATE_NOOP("AnalysisWindow",
                                      "The image was not saved: it is %1 x %2 pixels, and a PNG "
                                      "file holds at most %3 pixels across and down."))
            .arg(size.width())
            .arg(size.height())
            .arg(PngEncoder::largestSide);
}

QString unknownFormat(const QString &path)
{
    return notSaved(QT_TRANSLATE_NOOP(
                            "AnalysisWindow",
                            "The image was not saved: no image format is known for the name %1."))
            .arg(shown(QFileInfo(path).fileName()));
}

QString notEncoded(const QString &path, const QString &detail)
{
    // Only the file name is shown, not its folder.
    const QString name = shown(QFileInfo(path).fileName());
    // An empty detail picks the text without parentheses.
    if (detail.isEmpty())
        return notSaved(
                       QT_TRANSLATE_NOOP("AnalysisWindow",
                                         "The image was not saved: it could not be written as %1."))
                .arg(name);
    return notSaved(QT_TRANSLATE_NOOP(
                            "AnalysisWindow",
                            "The image was not saved: it could not be written as %1 (%2)."))
            .arg(name, detail);
}

QString notWritten(const QString &path, const WholeFileError &why)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    // A missing folder is reported before anything else, whatever error the write gave.
    if (!QFileInfo(folder).isDir())
        return notSaved(QT_TRANSLATE_NOOP("AnalysisWindow",
                                          "The image was not saved: the folder %1 does not exist."))
                .arg(shown(folder));
    // Checked before the read-only and permission causes, so a full disk is reported as full even
    // when the file is also read-only.
    if (why.error == QFileDevice::ResourceError || saysOneOf(why.text, {ENOSPC, EDQUOT}))
        return notSaved(QT_TRANSLATE_NOOP("AnalysisWindow",
                                          "The image was not saved: the disk that holds %1 is "
                                          "full. Make room on it, or choose a folder on another "
                                          "disk."))
                .arg(shown(folder));
    if (file.exists() && !file.isWritable())
        return notSaved(QT_TRANSLATE_NOOP("AnalysisWindow",
                                          "The image was not saved: %1 is read-only, so it cannot "
                                          "be replaced."))
                .arg(shown(path));
    if (saysOneOf(why.text, {EACCES, EPERM, EROFS}))
        return notSaved(QT_TRANSLATE_NOOP("AnalysisWindow",
                                          "The image was not saved: the folder %1 cannot be "
                                          "written to. Choose another folder."))
                .arg(shown(folder));
    // Anything else shows the system's own text in parentheses.
    return notSaved(QT_TRANSLATE_NOOP("AnalysisWindow",
                                      "The image was not saved: %1 could not be written (%2)."))
            .arg(shown(path), why.text);
}

} // namespace Lumo::ExportFailure
