#include "PtyPeer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

PtyPeer::PtyPeer()
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        HangUp();
        return;
    }
    slavePath = QString::fromLocal8Bit(ptsname(master));
    // Our own slave descriptor keeps the pty alive while the program closes and reopens it.
    ownSlave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (ownSlave >= 0 && tcgetattr(ownSlave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(ownSlave, TCSANOW, &tio);
    }
    readNotifier = new QSocketNotifier(master, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, [this] { ReadPending(); });
    writeNotifier = new QSocketNotifier(master, QSocketNotifier::Write, this);
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, [this] { FlushPending(); });
}

PtyPeer::~PtyPeer()
{
    HangUp();
}

void PtyPeer::MapTo(int comNumber) const
{
    qputenv(QStringLiteral("SI571SETUP_COM%1").arg(comNumber).toLatin1().constData(), slavePath.toLocal8Bit());
}

void PtyPeer::Write(const QByteArray &bytes)
{
    pending += bytes;
    FlushPending();
}

void PtyPeer::WriteAt(int msFromNow, const QByteArray &bytes)
{
    QTimer::singleShot(msFromNow, Qt::PreciseTimer, this, [this, bytes] { Write(bytes); });
}

void PtyPeer::FlushPending()
{
    while (master >= 0 && !pending.isEmpty()) {
        const ssize_t n = ::write(master, pending.constData(), size_t(pending.size()));
        if (n <= 0)
            break;
        pending.remove(0, int(n));
    }
    if (writeNotifier)
        writeNotifier->setEnabled(master >= 0 && !pending.isEmpty());
}

void PtyPeer::ReadPending()
{
    if (master < 0)
        return;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            // EIO while no slave is open: nothing to read, and not worth spinning on.
            if (n < 0 && errno == EIO && readNotifier)
                readNotifier->setEnabled(ownSlave >= 0);
            break;
        }
        const QByteArray chunk(buf, int(n));
        sent += chunk;
        if (OnReceive)
            OnReceive(chunk);
    }
}

QByteArray PtyPeer::Sent()
{
    ReadPending();
    return sent;
}

void PtyPeer::ClearSent()
{
    ReadPending();
    sent.clear();
}

void PtyPeer::HangUp()
{
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    if (ownSlave >= 0)
        ::close(ownSlave);
    ownSlave = -1;
    if (master >= 0)
        ::close(master);
    master = -1;
}

void MapAllPortsAbsent()
{
    for (int n = 1; n <= 16; ++n)
        qputenv(QStringLiteral("SI571SETUP_COM%1").arg(n).toLatin1().constData(),
                QStringLiteral("/nonexistent/si571-test-tty%1").arg(n).toLocal8Bit());
}
