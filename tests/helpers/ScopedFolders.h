#pragma once

// Folders for the work-folder tests: a home of the test's own, so nothing
// lands in the real Documents, and a folder that really refuses files.
// Header-only: the Windows build's suites use it without the helpers library.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// HOME (which the Documents folder hangs from on Unix) set for one test.
// XDG_CONFIG_HOME goes with it: user-dirs.dirs there could name another Documents.
class ScopedHome
{
public:
    explicit ScopedHome(const QString &path)
        : home(qgetenv("HOME"))
        , config(qgetenv("XDG_CONFIG_HOME"))
        , hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", QFile::encodeName(path));
        qunsetenv("XDG_CONFIG_HOME");
    }
    ~ScopedHome()
    {
        qputenv("HOME", home);
        if (hadConfig)
            qputenv("XDG_CONFIG_HOME", config);
    }

private:
    QByteArray home;
    QByteArray config;
    bool hadConfig;
};

// A folder no file can be made in, not even by root: a read-only bind
// mount of an empty folder where mounting is allowed (root, as the tests
// run here), else a folder without write permission (any other user).
// Ready() false where neither works.
class ReadOnlyFolder
{
public:
    ReadOnlyFolder()
    {
#ifdef Q_OS_UNIX
        path = dir.filePath(QStringLiteral("read-only"));
        if (!QDir().mkdir(path))
            return;
        const QByteArray p = QFile::encodeName(path);
        if (::mount(p.constData(), p.constData(), nullptr, MS_BIND, nullptr) == 0) {
            mounted = true;
            if (::mount(nullptr, p.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
                how = QStringLiteral("read-only bind mount");
        } else if (::geteuid() != 0 && ::chmod(p.constData(), 0555) == 0) {
            how = QStringLiteral("no write permission");
        }
#endif
    }
    ~ReadOnlyFolder()
    {
#ifdef Q_OS_UNIX
        const QByteArray p = QFile::encodeName(path);
        if (mounted)
            ::umount2(p.constData(), MNT_DETACH);
        else if (!path.isEmpty())
            ::chmod(p.constData(), 0755);
#endif
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool Ready() const
    {
        return !how.isEmpty();
    }
    QString Path() const
    {
        return path;
    }
    // What makes it read-only, for the test log.
    QString How() const
    {
        return how;
    }

private:
    QTemporaryDir dir;
    QString path;
    QString how;
    bool mounted = false;
};
