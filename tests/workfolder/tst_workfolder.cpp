// Where the service functions' files go: the current folder, or the
// Documents subfolder when the current one is the program's own or
// refuses files.

#include "../helpers/ScopedFolders.h"

#include "platform/WorkFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Changes the current folder for one test, back again at the end.
class ScopedCd
{
public:
    explicit ScopedCd(const QString &path)
        : previous(QDir::currentPath())
    {
        ok = QDir::setCurrent(path);
    }
    ~ScopedCd() { QDir::setCurrent(previous); }
    bool ok = false;

private:
    QString previous;
};

bool Same(const QString &a, const QString &b)
{
    return QFileInfo(a).absoluteFilePath().compare(QFileInfo(b).absoluteFilePath(), Qt::CaseInsensitive) == 0;
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
}

} // namespace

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
        ScopedHome scopedHome(home.path());
        QTemporaryDir writable;
        ReadOnlyFolder readOnly;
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
            folder = writable.filePath(QStringLiteral("gone"));
            QVERIFY(QDir().mkdir(folder));
        }
        const QStringList before = Entries(folder);
        ScopedCd cd(folder);
        QVERIFY(cd.ok);
        if (current == QLatin1String("removed"))
            QVERIFY(QDir().rmdir(folder));

        const QString chosen = WorkFolder();
        if (documents) {
            QVERIFY2(Same(chosen, DocumentsWorkFolder()), qPrintable(chosen));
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
        QCOMPARE(why, QStringLiteral("cannot make the folder ") + QDir::toNativeSeparators(folder));
        QVERIFY(!QFileInfo(folder).isDir());
    }
};

QTEST_GUILESS_MAIN(TestWorkFolder)
#include "tst_workfolder.moc"
