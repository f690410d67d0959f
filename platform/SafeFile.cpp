/*
 * Replaces a file through a temporary neighbour, and tells beforehand whether a path can be opened
 * without hanging. WriteVerified runs the steps in order: look at the target, create the temporary
 * file, fill it through Put, close it, compare it through ReadBack, rename it. A failing step
 * leaves its reason in why, and a failure before the rename ends in the temporary file's removal.
 * The one shared state is the injected fault, which Put reads on each call.
 */
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

std::atomic<TWriteFault> injected{TWriteFault::None};

// Going through char8_t makes the path constructor take the bytes as UTF-8; a plain char pointer
// would be read in the system's narrow encoding, which on Windows can garble non-ASCII names.
std::filesystem::path FsPath(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    return std::filesystem::path(reinterpret_cast<const char8_t *>(utf8.constData()));
}

// The kind of thing that stands at path, when it is not a regular file.
QString NotAFile(const std::filesystem::file_status &status)
{
    switch (status.type()) {
    case std::filesystem::file_type::directory: return QStringLiteral("a folder, not a file");
    case std::filesystem::file_type::fifo: return QStringLiteral("a named pipe, not a file");
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: return QStringLiteral("a device, not a file");
    case std::filesystem::file_type::socket: return QStringLiteral("a socket, not a file");
    default: return QStringLiteral("not a regular file");
    }
}

// What goes onto the disk; the injected faults stand in for a full one.
bool Put(QFile &file, const QByteArray &text, QString &why)
{
    const TWriteFault fault = injected.load();
    if (fault == TWriteFault::Reported) {
        why = QStringLiteral("No space left on device");
        return false;
    }
    // The file stays empty while success is reported, so it is ReadBack that must notice: for a
    // 100-byte text it says "read back 0 of 100 bytes".
    if (fault == TWriteFault::Silent)
        return true;
    // write may only fill QFile's buffer, so a full disk can show first at the flush.
    if (file.write(text) != text.size() || !file.flush()) {
        why = file.errorString();
        return false;
    }
#ifdef Q_OS_UNIX
    // A network folder may report its failure only here.
    if (::fsync(file.handle()) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#endif
    return true;
}

// The file as the disk holds it now, compared with what was meant.
bool ReadBack(const QString &path, const QByteArray &text, QString &why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot read it back: ") + file.errorString();
        return false;
    }
    // One byte more than expected is asked for, so that a file that is too long shows as well:
    // with 100 bytes meant and 120 on the disk, 101 are read and the sizes differ.
    const QByteArray found = file.read(text.size() + 1);
    if (found.size() != text.size()) {
        why = QStringLiteral("read back %1 of %2 bytes").arg(found.size()).arg(text.size());
        return false;
    }
    if (found != text) {
        why = QStringLiteral("read back differs from what was written");
        return false;
    }
    return true;
}

} // namespace

// The fault stays in force for later writes until it is set back to None.
void InjectWriteFault(TWriteFault fault)
{
    injected = fault;
}

bool OpenableAsFile(const QString &path, QString &why)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(FsPath(path), ec);
    // The type is tested before ec, because a missing file can come with an error code set too,
    // and it counts as openable.
    if (status.type() == std::filesystem::file_type::not_found || status.type() == std::filesystem::file_type::regular)
        return true;
    if (ec) {
        why = QString::fromLocal8Bit(ec.message().c_str());
        return false;
    }
    why = NotAFile(status);
    return false;
}

bool WriteVerified(const QString &path, const QByteArray &text, QString &why)
{
    if (!OpenableAsFile(path, why))
        return false;
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    // Beside the target, so that the rename stays on its file system.
    QFile part;
    for (int attempt = 0; attempt < 8 && !part.isOpen(); ++attempt) {
        part.setFileName(folder.filePath(QStringLiteral(".%1.%2.part")
                                             .arg(target.fileName())
                                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
        // NewOnly refuses a name already taken, so no existing file is overwritten. A taken name
        // leads to another random one, eight tries in all; a different failure, such as a missing
        // folder, ends the write at once. For dump.txt and the number 0xbeef the name is
        // .dump.txt.0000beef.part.
        if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly) && part.exists())
            continue;
        if (!part.isOpen()) {
            why = part.errorString();
            return false;
        }
    }
    if (!part.isOpen()) {
        why = QStringLiteral("no free name for a temporary file");
        return false;
    }
    // The rename puts the new file in the old one's place, permissions included, so the old ones
    // are copied over first.
    if (target.exists())
        part.setPermissions(target.permissions());
    const bool put = Put(part, text, why);
    // Closed before the error check, since closing can fail too, and before the file is read back
    // and renamed.
    part.close();
    if (put && part.error() != QFileDevice::NoError) {
        why = part.errorString();
    } else if (put && ReadBack(part.fileName(), text, why)) {
        std::error_code ec;
        std::filesystem::rename(FsPath(part.fileName()), FsPath(path), ec);
        if (!ec) {
            // The temporary name is gone once the rename succeeded, so both returns here skip the
            // removal below.
            if (QFileInfo(path).size() == text.size())
                return true;
            why = QStringLiteral("the file has not the size written");
            return false;
        }
        why = QString::fromLocal8Bit(ec.message().c_str());
    }
    part.remove();
    return false;
}
