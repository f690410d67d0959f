/*
 * Plays the device at the master end of a pty, driven by socket notifiers on the test's event
 * loop. Bytes from the program are gathered in one buffer and passed to OnReceive; bytes for the
 * program queue in another until the pty takes them. After a failed open or a hang-up, reads do
 * nothing and writes stay queued.
 */
#include "PtyPeer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <unistd.h>

PtyPeer::PtyPeer()
{
    // The pair's own slave descriptor keeps the pty alive while the program closes and reopens it.
    if (!pty.Open())
        return;
    slavePath = QString::fromStdString(pty.SlavePath());
    readNotifier = new QSocketNotifier(pty.MasterFd(), QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, [this] { ReadPending(); });
    writeNotifier = new QSocketNotifier(pty.MasterFd(), QSocketNotifier::Write, this);
    // A pty with room is writable nearly all the time, so this notifier would fire without pause;
    // FlushPending() enables it only while bytes are left over.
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
    // The peer is the context object, so a write still due when it is destroyed is dropped.
    QTimer::singleShot(msFromNow, Qt::PreciseTimer, this, [this, bytes] { Write(bytes); });
}

void PtyPeer::FlushPending()
{
    while (pty.IsOpen() && !pending.isEmpty()) {
        // The pty may take only part: if 6 of 10 bytes go, those 6 are removed and the other 4
        // wait for the write notifier.
        const ssize_t n = ::write(pty.MasterFd(), pending.constData(), size_t(pending.size()));
        if (n <= 0)
            break;
        pending.remove(0, int(n));
    }
    if (writeNotifier)
        writeNotifier->setEnabled(pty.IsOpen() && !pending.isEmpty());
}

void PtyPeer::ReadPending()
{
    if (!pty.IsOpen())
        return;
    char buf[4096];
    // Reads until nothing is left, which relies on a master descriptor that does not block. Each
    // chunk is stored before OnReceive runs, so a handler calling Sent() finds it there.
    for (;;) {
        const ssize_t n = ::read(pty.MasterFd(), buf, sizeof buf);
        if (n <= 0) {
            // EIO while no slave is open: nothing to read, and not worth spinning on.
            if (n < 0 && errno == EIO && readNotifier)
                readNotifier->setEnabled(pty.OwnSlaveFd() >= 0);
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
    // Bytes that have arrived but are still unread are fetched first; otherwise they would turn up
    // in the next Sent().
    ReadPending();
    sent.clear();
}

void PtyPeer::HangUp()
{
    // The notifiers go before the descriptor they watch is closed. Nulling them lets the
    // destructor call this again after an explicit hang-up.
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    pty.Close();
}

void MapAllPortsAbsent()
{
    // This overwrites earlier mappings too, so call it before mapping a port to a pty.
    for (int n = 1; n <= 16; ++n)
        qputenv(QStringLiteral("SI571SETUP_COM%1").arg(n).toLatin1().constData(),
                QStringLiteral("/nonexistent/si571-test-tty%1").arg(n).toLocal8Bit());
}
