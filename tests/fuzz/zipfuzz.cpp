// libFuzzer target over unpacking an update package.
//
// Besides crashes, hangs and sanitizer reports it checks, for every input,
// that the extraction writes nothing outside its destination folder and only
// plain files directly in it: no folder, no link, whatever the entry names.
#include "zipmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &path = QString())
{
    std::fprintf(stderr, "zipfuzz: %s %s\n", what, qPrintable(path));
    std::abort();
}

// The extractor logs every failure; thousands a second say nothing here.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In memory where the machine offers it: on a disk the folders made and
    // removed for every input would slow the run some thirtyfold.
    static QTemporaryDir root((QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                       ? QStringLiteral("/dev/shm")
                                       : QDir::tempPath())
                              + QStringLiteral("/lumo-zipfuzz-XXXXXX"));
    if (!root.isValid())
        fail("cannot make a temporary folder");
    const QString zip = root.filePath("package.zip");
    {
        QFile file(zip);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            fail("cannot write", zip);
    }

    QTemporaryDir sandbox(root.filePath("sandbox-XXXXXX"));
    if (!sandbox.isValid())
        fail("cannot make the sandbox");
    const QString out = sandbox.filePath("out");
    if (!QDir().mkdir(out))
        fail("cannot make", out);

    Lumo::ZipManager().extractAll(zip, out);

    QDirIterator inSandbox(sandbox.path(),
                           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
    while (inSandbox.hasNext()) {
        const QString path = inSandbox.next();
        const QFileInfo info = inSandbox.fileInfo();
        if (path == out && info.isDir() && !info.isSymLink())
            continue;
        if (info.absolutePath() != out)
            fail("written outside the destination:", path);
        if (!info.isFile() || info.isSymLink())
            fail("not a plain file:", path);
    }
    const QStringList beside =
            QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (beside.size() != 2)
        fail("written beside the sandbox:", beside.join(' '));
    return 0;
}
