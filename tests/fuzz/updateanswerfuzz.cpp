// libFuzzer target over reading the update service's answer and comparing
// the version it names with the running one.
//
// Besides crashes and sanitizer reports it checks that every text gives one
// to three version numbers, that no version is newer than itself, and that
// of two versions at most one is newer than the other.
#include "updateanswer.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "updateanswerfuzz: %s\n", what);
    std::abort();
}

void checkVersion(const QString &text)
{
    const qsizetype count = Lumo::UpdateAnswer::parseVersion(text).size();
    if (count < 1 || count > 3)
        fail("a version gave no numbers or more than three");
    if (Lumo::UpdateAnswer::isNewer(text, text))
        fail("a version is newer than itself");
    for (const QString &running : {QStringLiteral("2.0.0"), QStringLiteral("2.0.0.0")}) {
        if (Lumo::UpdateAnswer::isNewer(text, running)
            && Lumo::UpdateAnswer::isNewer(running, text))
            fail("two versions are each newer than the other");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const Lumo::UpdateAnswer answer = Lumo::UpdateAnswer::read(body);
    for (const QString &text :
         {answer.latestStableVersion, answer.download, answer.md5, QString::fromUtf8(body)})
        checkVersion(text);
    return 0;
}
