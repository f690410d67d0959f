// A counter at USB::VID::PID::SERIAL[::INTERFACE]::INSTR through the Linux
// kernel's USBTMC driver: the device file /dev/usbtmcN whose USB interface
// (/sys/class/usbmisc/usbtmcN/device) belongs to a device of that vendor,
// product and serial number. A write is one message; no ioctl is used.
// SI571SETUP_SYSFS and SI571SETUP_DEVFS, when set, stand for /sys and /dev.
#include "counter/links/Usbtmc.h"

#include "counter/links/Links.h"
#include "counter/CounterSettings.h"
#include "counter/Text.h"
#include "counter/WorkerLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace usbtmc {

namespace {

// The kernel's USB class devices, usbtmcN among them.
constexpr unsigned UsbClassMajor = 180;

QString Root(const char *variable, const char *fallback)
{
    const QString set = qEnvironmentVariable(variable);
    return set.isEmpty() ? QString::fromLatin1(fallback) : set;
}

QByteArray Attribute(const QString &dir, const char *name)
{
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(256).trimmed();
}

} // namespace

std::vector<TDevice> Devices()
{
    const QString sys = Root("SI571SETUP_SYSFS", "/sys");
    const QString dev = Root("SI571SETUP_DEVFS", "/dev");
    const QDir misc(sys + QStringLiteral("/class/usbmisc"));
    QStringList names = misc.entryList({QStringLiteral("usbtmc*")}, QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    // usbtmc2 before usbtmc10.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<TDevice> found;
    for (const QString &name : names) {
        // The USB interface; the device with its ids is its parent.
        const QString interfaceDir = QFileInfo(misc.filePath(name) + QStringLiteral("/device")).canonicalFilePath();
        if (interfaceDir.isEmpty())
            continue;
        const QString deviceDir = QFileInfo(interfaceDir).path();
        bool vendorOk = false, productOk = false, interfaceOk = false;
        TDevice d;
        d.Name = name.toStdString();
        d.Path = (dev + QLatin1Char('/') + name).toStdString();
        d.VendorId = Attribute(deviceDir, "idVendor").toUShort(&vendorOk, 16);
        d.ProductId = Attribute(deviceDir, "idProduct").toUShort(&productOk, 16);
        d.Serial = Attribute(deviceDir, "serial").toStdString();
        d.Interface = Attribute(interfaceDir, "bInterfaceNumber").toInt(&interfaceOk, 16);
        if (!vendorOk || !productOk)
            continue;
        if (!interfaceOk)
            d.Interface = 0;
        found.push_back(d);
    }
    return found;
}

std::string ResourceOf(const TDevice &d)
{
    // Upper-case hex, as VISA writes it; the serial as the device gives it.
    const auto hex = [](std::uint16_t v) { return QString::number(v, 16).toUpper().rightJustified(4, QLatin1Char('0')); };
    const QString text = QStringLiteral("USB0::0x") + hex(d.VendorId) + QStringLiteral("::0x") + hex(d.ProductId)
        + QStringLiteral("::") + QString::fromStdString(d.Serial)
        + (d.Interface != 0 ? QStringLiteral("::%1").arg(d.Interface) : QString()) + QStringLiteral("::INSTR");
    return text.toStdString();
}

QString OpenFailure(int error)
{
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (error == EACCES || error == EPERM)
        text += QStringLiteral(". The udev rule ") + QLatin1String(UdevRule)
            + QStringLiteral(" gives the group plugdev read and write on usbtmc devices:"
                             " sudo usermod -aG plugdev $USER, log in again and plug the counter in again");
    return text;
}

} // namespace usbtmc

namespace {

class TUsbtmcSession : public TBlockingSession
{
public:
    TUsbtmcSession(QString address, counter::Address where)
        : address(std::move(address))
        , where(std::move(where))
    { }

    ~TUsbtmcSession() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool Open(counter::TFailure *failure) override
    {
        for (const usbtmc::TDevice &d : usbtmc::Devices()) {
            if (d.VendorId != where.vendorId || d.ProductId != where.productId || d.Serial != where.serial
                || (where.usbInterface >= 0 && d.Interface != where.usbInterface))
                continue;
            fd = ::open(d.Path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) {
                *failure = counter::Fail(counter::FailureKind::CannotOpen, address, usbtmc::OpenFailure(errno));
                return false;
            }
            struct stat st = {};
            // The kernel's driver ends a read by its own time-out and answers
            // poll only for service requests; anything else standing in for it
            // is polled.
            polled = ::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != usbtmc::UsbClassMajor;
            // One message per read: the kernel's driver ends a read at the
            // message's END, and a terminal in canonical mode (a stand-in)
            // at its end-of-file character; anything else gives its bytes
            // as they come.
            termios tio{};
            messages = !polled || (::tcgetattr(fd, &tio) == 0 && (tio.c_lflag & ICANON));
            return true;
        }
        *failure = counter::Fail(counter::FailureKind::NoUsbDevice, address);
        return false;
    }

    bool Write(const QByteArray &bytes, counter::TFailure *failure) override
    {
        // One write, one message.
        const ssize_t n = ::write(fd, bytes.constData(), std::size_t(bytes.size()));
        if (n == bytes.size())
            return true;
        *failure = counter::Fail(counter::FailureKind::CannotSend, address,
                                 QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO)));
        return false;
    }

    bool Read(QByteArray *bytes, int timeoutMs, counter::TFailure *failure) override
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!bytes->contains('\n') && !bytes->contains('\r')) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return true;
            if (polled) {
                pollfd p{fd, POLLIN, 0};
                const int ready = ::poll(&p, 1, int(left));
                if (ready == 0)
                    return true;
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready < 0 || (!(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))) {
                    *failure = Gone();
                    return false;
                }
            }
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes->append(buffer, n);
                // A read ended short at the message's END: the reply is
                // whole, as if a line feed ended it.
                if (messages && std::size_t(n) < sizeof buffer && !bytes->endsWith('\n'))
                    bytes->append('\n');
                continue;
            }
            if (n < 0 && (errno == ETIMEDOUT || errno == EINTR || errno == EAGAIN))
                continue;
            *failure = Gone();
            return false;
        }
        return true;
    }

private:
    counter::TFailure Gone() const { return counter::Fail(counter::FailureKind::HungUp, address); }

    const QString address;
    const counter::Address where;
    int fd = -1;
    bool polled = true;
    bool messages = false;
};

} // namespace

std::string usbtmc::AskIdentity(const TDevice &device, int timeoutMs)
{
    counter::Address where;
    where.transport = counter::Transport::Usbtmc;
    where.vendorId = device.VendorId;
    where.productId = device.ProductId;
    where.serial = device.Serial;
    where.usbInterface = device.Interface;
    TUsbtmcSession session(QString::fromStdString(ResourceOf(device)), where);
    counter::TFailure why;
    QByteArray reply;
    if (!session.Open(&why) || !session.Write(QByteArrayLiteral("*IDN?\n"), &why)
        || !session.Read(&reply, timeoutMs, &why))
        return {};
    // The first line, ended by LF, CR or CR LF.
    const qsizetype end = std::min<qsizetype>(reply.indexOf('\n') < 0 ? reply.size() : reply.indexOf('\n'),
                                              reply.indexOf('\r') < 0 ? reply.size() : reply.indexOf('\r'));
    if (end == reply.size())
        return {};
    return CleanLine(reply.left(end)).toStdString();
}

namespace {

std::unique_ptr<TCounterLink> MakeUsbtmcLink(const counter::Address &where, const CounterSettings &settings,
                                             counter::TFailure *, QObject *owner)
{
    const QString address = settings.Address;
    // A device file opens at once: its wait is the whole of the open's.
    const TWorkerLinkTimes times = WorkerLinkTimes(settings, 3000, 0);
    return MakeWorkerLink(
        address, [=] { return std::make_unique<TUsbtmcSession>(address, where); }, times,
        counter::Fail(counter::FailureKind::CannotOpen, address, QStringLiteral("no answer within 3 s")), owner);
}

// Every device the kernel's driver has, each asked "*IDN?".
std::vector<TSearchSource> UsbtmcSources(const TSearchOptions &, int askMs)
{
    return {{QStringLiteral("USBTMC"), [askMs](TSearchSink &to) {
                 for (const usbtmc::TDevice &d : usbtmc::Devices()) {
                     const std::string identity = usbtmc::AskIdentity(d, askMs);
                     to.Post({QString::fromStdString(usbtmc::ResourceOf(d)), QString::fromStdString(identity)});
                 }
             }}};
}

} // namespace

const TCounterTransport counter::links::Usbtmc
    = {counter::Transport::Usbtmc, "USBTMC", true, MakeUsbtmcLink, UsbtmcSources};
