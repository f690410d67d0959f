#pragma once
// A USBTMC device as the kernel shows it, standing in: a sysfs tree with
// class/usbmisc/usbtmcN, its USB interface and the device with its ids, and
// a device file usbtmcN that is a symbolic link to a pseudo-terminal (the
// emulator's counter). SI571SETUP_SYSFS and SI571SETUP_DEVFS point there
// while it lives.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

class TUsbStandIn
{
public:
    TUsbStandIn()
    {
        qputenv("SI571SETUP_SYSFS", QFile::encodeName(dir.filePath(QStringLiteral("sys"))));
        qputenv("SI571SETUP_DEVFS", QFile::encodeName(dir.filePath(QStringLiteral("dev"))));
        QDir(dir.path()).mkpath(QStringLiteral("sys/class/usbmisc"));
        QDir(dir.path()).mkpath(QStringLiteral("dev"));
    }
    ~TUsbStandIn()
    {
        qunsetenv("SI571SETUP_SYSFS");
        qunsetenv("SI571SETUP_DEVFS");
    }

    // usbtmcN of a device VID:PID with serial, its interface number, whose
    // device file leads to target.
    bool Add(int n, const QString &vid, const QString &pid, const QString &serial, const std::string &target,
             int interfaceNumber = 0)
    {
        const QString name = QStringLiteral("usbtmc%1").arg(n);
        const QString device = QStringLiteral("sys/devices/pci0000:00/usb1/1-%1").arg(n + 1);
        const QString interface = device + QStringLiteral("/1-%1:1.%2").arg(n + 1).arg(interfaceNumber);
        QDir root(dir.path());
        return root.mkpath(interface + QStringLiteral("/usbmisc/") + name) && Write(device + "/idVendor", vid)
            && Write(device + "/idProduct", pid) && Write(device + "/serial", serial)
            && Write(interface + "/bInterfaceNumber", QStringLiteral("%1").arg(interfaceNumber, 2, 10, QLatin1Char('0')))
            && QFile::link(QStringLiteral("../.."), dir.filePath(interface + QStringLiteral("/usbmisc/") + name
                                                                 + QStringLiteral("/device")))
            && QFile::link(QStringLiteral("../../") + interface.mid(4) + QStringLiteral("/usbmisc/") + name,
                           dir.filePath(QStringLiteral("sys/class/usbmisc/") + name))
            && QFile::link(QString::fromStdString(target), dir.filePath(QStringLiteral("dev/") + name));
    }

    QString DevicePath(int n) const { return dir.filePath(QStringLiteral("dev/usbtmc%1").arg(n)); }

    QTemporaryDir dir;

private:
    bool Write(const QString &relative, const QString &text)
    {
        QFile f(dir.filePath(relative));
        return f.open(QIODevice::WriteOnly) && f.write(text.toLatin1() + '\n') > 0;
    }
};
