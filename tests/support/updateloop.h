#pragma once

#include "filetree.h"
#include "restartedprogram.h"
#include "updaterfixture.h"
#include "zipfiles.h"

#include "packageinstaller.h"
#include "updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace LumoTest {

// The whole update with the real program: a local HTTPS service offers
// version 2.1.0, whose package holds the real program file; the install goes
// into a program folder of the test's own, and what it restarts is the
// installed program, which deletes the backup and reports the update.
struct UpdateLoop
{
    static constexpr const char *packagePath = "/files/lumo-2.1.0.zip";
    static constexpr QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther;

    QTemporaryDir work;
    TrustedServer trusted;
    RestartedProgram restarted {work.path()};
    QString folder = work.filePath("program");
    QString programFile = folder + "/lumo";
    QByteArray newProgram = contentOf(QStringLiteral(LUMO_PROGRAM_FILE));

    // runningProgram: the content of the program file before the update.
    // Points the temporary folder (the package, the unpacked files) into the
    // test's folder.
    bool prepare(const QByteArray &runningProgram, QString *error)
    {
        const auto fail = [error](const QString &why) {
            *error = why;
            return false;
        };
        if (newProgram.size() < 1000)
            return fail("cannot read the program file " LUMO_PROGRAM_FILE);
        if (!work.isValid() || !QDir().mkpath(folder) || !QDir().mkpath(work.filePath("tmp")))
            return fail("cannot make the test's folders");
        qputenv("TMPDIR", QFile::encodeName(work.filePath("tmp")));
        if (!writeFile(programFile, runningProgram)
            || !QFile::setPermissions(programFile, permissions))
            return fail("cannot write the running program " + programFile);
        const QString packageFile = work.filePath("package.zip");
        if (!writeZip(packageFile, {{"lumo", newProgram}}, Packing::FastDeflated))
            return fail("cannot write the package");
        if (!restarted.prepare())
            return fail("cannot make the restarted program's home");
        if (!trusted.start(error))
            return false;
        const QByteArray package = contentOf(packageFile);
        offerUpdate(trusted.server, "2.1.0", packagePath, package, md5Of(package));
        return true;
    }

    Lumo::PackageInstaller installer() const
    {
        Lumo::PackageInstaller made;
        made.programFile = programFile;
        made.programFolder = folder;
        made.website = "https://lumo.example/";
        made.launcher = restarted.launcher();
        return made;
    }

    // Runs the event loop until the install ends it: its exit code, 1 after
    // an error of the updater (logged), 99 when nothing ended it in time.
    static int execUntilInstalled(Lumo::Updater *updater)
    {
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        bound.start(updaterWaitMs);
        QObject context;
        QObject::connect(updater, &Lumo::Updater::errorOccurred, &context, [](const QString &text) {
            qWarning().noquote() << text;
            QCoreApplication::exit(1);
        });
        return QCoreApplication::exec();
    }

    // After the install ended the event loop: the new program file is in
    // place, executable as the old one was, and runs with the restart command
    // line; it deletes the backup and reports the update, then the test ends
    // it (its message box would wait for a click). A failure ends the test.
    void checkRestarted()
    {
        QCOMPARE(trusted.server.requests(), QStringList({checkPath, packagePath}));
        QVERIFY(restarted.id() > 0);
        QCOMPARE(restarted.program(), programFile);
        const QStringList arguments = {"update",
                                       QString::number(QCoreApplication::applicationPid()), "2.1.0",
                                       folder + "/lumo~"};
        QCOMPARE(restarted.arguments(), arguments);
        QCOMPARE(contentOf(programFile), newProgram);
        QCOMPARE(QFile::permissions(programFile) & permissions, permissions);

        QTRY_VERIFY2_WITH_TIMEOUT(restarted.log().contains("Update: now running version 2.1.0"),
                                  restarted.log().constData(), updaterWaitMs);
        QCOMPARE(restarted.runningExecutable(), programFile);
        QCOMPARE(restarted.runningCommandLine(), QStringList {programFile} + arguments);
        QVERIFY(!QFile::exists(folder + "/lumo~"));
        QVERIFY(!restarted.isGone());
        restarted.end();
        QTRY_VERIFY_WITH_TIMEOUT(restarted.isGone(), updaterWaitMs);
        QCOMPARE(everythingUnder(folder), QStringList {"lumo"});
    }
};

} // namespace LumoTest
