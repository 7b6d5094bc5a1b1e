#pragma once

#include "pipegate.h"

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <dlfcn.h>

// The test's end of tests/support/fullfolder.c, the preloaded library that
// makes a folder behave like a small, nearly full file system of its own.
namespace LumoTest {

// What the library does to the folder; the folder as the file system names
// it, without symbolic links (QFileInfo::canonicalFilePath).
struct FullFolder
{
    QString folder;
    qint64 bytes = -1; // what files under it may still take; -1: no limit
    // A rename to a path under it that this matches (as fnmatch does, relative
    // to the folder, "*" within a name) fails with ENOSPC: every one, or the
    // first noRoomTimes of them.
    QString noRoomFor;
    int noRoomTimes = 0;
    QString gate; // a PipeGate's path, for a hold
    int holdWrite = 0; // the write under the folder that waits at the gate, from 1
    QString holdRename; // the name whose first rename under the folder waits at the gate

    // For a child started with the library preloaded.
    void addTo(QProcessEnvironment &environment) const
    {
        environment.insert("LUMO_TEST_FULL_FOLDER", folder);
        if (bytes >= 0)
            environment.insert("LUMO_TEST_FULL_FOLDER_BYTES", QString::number(bytes));
        if (!noRoomFor.isEmpty())
            environment.insert("LUMO_TEST_FULL_FOLDER_NO_ROOM_FOR", noRoomFor);
        if (noRoomTimes > 0)
            environment.insert("LUMO_TEST_FULL_FOLDER_NO_ROOM_TIMES", QString::number(noRoomTimes));
        if (!gate.isEmpty())
            environment.insert("LUMO_TEST_FULL_FOLDER_GATE", gate);
        if (holdWrite > 0)
            environment.insert("LUMO_TEST_FULL_FOLDER_HOLD_WRITE", QString::number(holdWrite));
        if (!holdRename.isEmpty())
            environment.insert("LUMO_TEST_FULL_FOLDER_HOLD_RENAME", holdRename);
    }

    // For a test that preloaded the library into itself: false when it is
    // not there. Holds are a child's only.
    bool applyHere() const
    {
        return apply(QFile::encodeName(folder), bytes, QFile::encodeName(noRoomFor), noRoomTimes);
    }
    static bool liftHere() { return apply(QByteArray(), -1, QByteArray(), 0); }

private:
    static bool apply(const QByteArray &folder, qint64 bytes, const QByteArray &noRoomFor,
                      int noRoomTimes)
    {
        using Set = void (*)(const char *, long long, const char *, long long);
        const auto set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "lumoTestFullFolder"));
        if (!set)
            return false;
        set(folder.constData(), bytes, noRoomFor.constData(), noRoomTimes);
        return true;
    }
};

} // namespace LumoTest
