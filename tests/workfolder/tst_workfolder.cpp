// Where the service functions' files go: the current folder, or the
// Documents subfolder when the current one is the program's own or
// refuses files.

#include "../helpers/ScopedFolders.h"

#include "platform/SafeFile.h"
#include "platform/WorkFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Changes the current folder for one test, back again at the end.
class ScopedCd
{
public:
    explicit ScopedCd(const QString &path)
        : previous(QDir::currentPath())
    {
        // The result is kept in ok because a constructor cannot fail a test; the caller has to
        // check it before relying on the new folder.
        ok = QDir::setCurrent(path);
    }
    // Runs on an early return from a failed check too. In chosenFolder() the object is declared
    // after the temporary folders, so it is destroyed first and the process has left them before
    // they are deleted.
    ~ScopedCd() { QDir::setCurrent(previous); }
    bool ok = false;

private:
    QString previous;
};

// Compares absolute paths as text, ignoring letter case. Links are not resolved, so one folder
// reached by two routes counts as two.
bool Same(const QString &a, const QString &b)
{
    return QFileInfo(a).absoluteFilePath().compare(QFileInfo(b).absoluteFilePath(), Qt::CaseInsensitive) == 0;
}

// Hidden entries are listed so that a leftover dot file shows up as well. QDir sorts by name
// unless told otherwise, so two results can be compared directly.
QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table of rows for the
// slot of the same name, which then runs once per row.
class TestWorkFolder : public QObject
{
    Q_OBJECT

private slots:
    void chosenFolder_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("documents"); // else the current folder
        QTest::newRow("a writable folder") << "writable" << false;
        QTest::newRow("the program's own folder") << "own" << true;
#ifdef Q_OS_UNIX
        QTest::newRow("a read-only folder") << "read-only" << true;
        QTest::newRow("a removed folder") << "removed" << true;
#endif
    }
    void chosenFolder()
    {
        QFETCH(QString, current);
        QFETCH(bool, documents);
        QTemporaryDir home;
        // On Unix the expected path lies under this temporary home, so the redirection must stand
        // before WorkFolder() is called.
        ScopedHome scopedHome(home.path());
        QTemporaryDir writable;
        ReadOnlyFolder readOnly;
        // The "writable" row matches no branch below and keeps this folder.
        QString folder = writable.path();
        if (current == QLatin1String("own")) {
            folder = QCoreApplication::applicationDirPath();
        } else if (current == QLatin1String("read-only")) {
            if (!readOnly.Ready())
                QSKIP("no folder here refuses files: neither a mount nor a permission holds");
            qInfo("read-only by: %s", qPrintable(readOnly.How()));
            folder = readOnly.Path();
            // The folder truly refuses a file, for whoever runs the test.
            QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
            QVERIFY(!probe.open(QIODevice::WriteOnly));
        } else if (current == QLatin1String("removed")) {
            // A subfolder is used so that it can be removed while the temporary folder around it
            // stays for its own clean-up.
            folder = writable.filePath(QStringLiteral("gone"));
            QVERIFY(QDir().mkdir(folder));
        }
        // Taken before WorkFolder() runs. The program's own folder is not empty, so the later
        // check compares with this list rather than with nothing.
        const QStringList before = Entries(folder);
        ScopedCd cd(folder);
        QVERIFY(cd.ok);
        // Removed only after it has been entered, since a missing folder cannot be made current.
        // The process now stands in a folder that no longer has a path.
        if (current == QLatin1String("removed"))
            QVERIFY(QDir().rmdir(folder));

        const QString chosen = WorkFolder();
        if (documents) {
            QVERIFY2(Same(chosen, DocumentsWorkFolder()), qPrintable(chosen));
            // Checks the last part of the path on every platform; the full path is pinned only on
            // Unix, where the home is known.
            QCOMPARE(QFileInfo(chosen).fileName(), QStringLiteral("si571setup"));
#ifdef Q_OS_UNIX
            QCOMPARE(chosen, QDir(home.path()).filePath(QStringLiteral("Documents/si571setup")));
            // Not made until a file is due.
            QVERIFY(!QFileInfo::exists(chosen));
#endif
        } else {
            QVERIFY2(Same(chosen, folder), qPrintable(chosen));
        }
        // The look at the folder leaves nothing behind in it.
        if (current != QLatin1String("removed"))
            QCOMPARE(Entries(folder), before);
    }

    void madeWhenNeeded()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Documents/si571setup"));
        QString why;
        // Neither Documents nor si571setup exists yet, so both levels have to be made in one call.
        QVERIFY(MakeWorkFolder(folder, why));
        QVERIFY(QFileInfo(folder).isDir());
        // Once there, it is taken as it is.
        QVERIFY(MakeWorkFolder(folder, why));
        QVERIFY(why.isEmpty());
        QCOMPARE(Same(OpenedWorkFolder(), WorkFolder()), true);
    }

    void cannotBeMade_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("under a file") << "file";
#ifdef Q_OS_UNIX
        QTest::newRow("in a read-only folder") << "read-only";
#endif
    }
    void cannotBeMade()
    {
        QFETCH(QString, where);
        QTemporaryDir dir;
        ReadOnlyFolder readOnly;
        QString parent;
        if (where == QLatin1String("file")) {
            parent = dir.filePath(QStringLiteral("Documents"));
            // Opening for writing creates an empty file named Documents, so the path asked for
            // below would need a folder inside a file.
            QFile file(parent);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            if (!readOnly.Ready())
                QSKIP("no folder here refuses files: neither a mount nor a permission holds");
            parent = readOnly.Path();
        }
        const QString folder = QDir(parent).filePath(QStringLiteral("si571setup"));
        QString why;
        QVERIFY(!MakeWorkFolder(folder, why));
        // The message carries the path with the platform's own separators, so on Windows it shows
        // backslashes.
        QCOMPARE(why, QStringLiteral("cannot make the folder ") + QDir::toNativeSeparators(folder));
        QVERIFY(!QFileInfo(folder).isDir());
    }

    // --- the verified write: a failed write replaces nothing ---

    void failedWriteReplacesNothing_data()
    {
        // Passed as int, a type Qt Test columns take without registration, and cast back in the
        // test.
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("why"); // empty: written
        QTest::newRow("sound") << int(TWriteFault::None) << QString();
        QTest::newRow("the write reports a full disk")
            << int(TWriteFault::Reported) << QStringLiteral("No space left on device");
        // What a buffered write onto a full disk did: its failure never came back.
        QTest::newRow("the write claims success")
            << int(TWriteFault::Silent) << QStringLiteral("read back 0 of 2240 bytes");
    }
    void failedWriteReplacesNothing()
    {
        QFETCH(int, fault);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("EEPdata.txt"));
        // Both contents have the same length and differ only in their letter, so a mix-up shows in
        // the bytes and not in the size.
        const QByteArray before(2240, 'o'), after(2240, 'n');
        QString reason;
        // Puts the old file in place before a fault is injected, so there is something to lose.
        QVERIFY2(WriteVerified(path, before, reason), qPrintable(reason));
        InjectWriteFault(TWriteFault(fault));
        const bool ok = WriteVerified(path, after, reason);
        // Reset before the first check, because a failed check returns at once and would skip the
        // reset.
        InjectWriteFault(TWriteFault::None);
        // An empty why in the row stands for an expected success, so the result must agree with
        // it.
        QCOMPARE(ok, why.isEmpty());
        if (!ok)
            QCOMPARE(reason, why);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), ok ? after : before);
        // No temporary file is left beside it.
        QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("EEPdata.txt")});
    }

    // A folder, a named pipe or a device where a file is due: refused at
    // once with what it is, never opened (a pipe's open would wait for ever).
    void notAFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("a folder") << "folder"
                                  << "a folder, not a file";
#ifdef Q_OS_UNIX
        QTest::newRow("a named pipe") << "fifo"
                                      << "a named pipe, not a file";
        QTest::newRow("a full device") << "/dev/full"
                                       << "a device, not a file";
        QTest::newRow("the null device") << "/dev/null"
                                         << "a device, not a file";
#endif
    }
    void notAFileIsRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("calibrations.csv"));
        if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == QStringLiteral("fifo")) {
#ifdef Q_OS_UNIX
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
        } else {
            // For the device rows the kind is itself the path.
            path = kind;
        }
        QString why;
        QVERIFY(!OpenableAsFile(path, why));
        QTEST(why, "why");
        // Cleared so that the second comparison cannot pass on the text left by the first call.
        why.clear();
        QVERIFY(!WriteVerified(path, QByteArrayLiteral("{}\n"), why));
        QTEST(why, "why");
        // The refused write must not have put a regular file in the place of the folder, pipe or
        // device.
        QCOMPARE(QFileInfo(path).isFile(), false);
        // A name that does not exist yet is accepted, otherwise a first write could never create
        // its file.
        QVERIFY(OpenableAsFile(dir.filePath(QStringLiteral("absent")), why));
    }

    // A real full disk (a 64 kB tmpfs of the small-disk wrapper): the old
    // file stays whole, nothing is left beside it, and once there is room
    // the same write goes through.
    void realFullDisk()
    {
        const QString disk = qEnvironmentVariable("SI571_SMALL_DISK");
        if (disk.isEmpty())
            QSKIP("no small disk (tests/helpers/small-disk needs unshare --mount)");
        const QString path = QDir(disk).filePath(QStringLiteral("EEPdata.txt"));
        const QByteArray before(2240, 'o'), after(2240, 'n');
        QString why;
        QVERIFY2(WriteVerified(path, before, why), qPrintable(why));
        QFile filler(QDir(disk).filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(512, 'f');
        // QFile buffers, so write() alone can report success on a full disk; flush() hands each
        // block to the system and brings the failure back. At 512 bytes a block, 64 kB is full
        // after at most 128 rounds.
        while (filler.write(block) == block.size() && filler.flush()) { }
        filler.close();
        QVERIFY(!WriteVerified(path, after, why));
        // The reason is logged rather than compared with a fixed text.
        qInfo("full disk: %s", qPrintable(why));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // Closed so that the same object can be opened again after the second write.
        file.close();
        // The filler is still there, so two names are expected; a third would be a leftover of the
        // failed write.
        QCOMPARE(Entries(disk), QStringList({QStringLiteral("EEPdata.txt"), QStringLiteral("filler")}));
        QVERIFY(filler.remove());
        QVERIFY2(WriteVerified(path, after, why), qPrintable(why));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), after);
        // The disk comes from outside the test and is not a QTemporaryDir, so the file is removed
        // by hand.
        QVERIFY(QFile::remove(path));
    }
};

// Runs with a QCoreApplication and no display; applicationDirPath() above needs that application
// object.
QTEST_GUILESS_MAIN(TestWorkFolder)
#include "tst_workfolder.moc"
