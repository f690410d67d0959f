// The counter's address: every form the setup takes, and the near misses
// that must open nothing.

#include "counter/address.h"

#include <QTest>

using counter::Transport;

// Feeds a table of address texts to counter::ParseAddress and checks what comes back. parse_data
// fills the rows, and QTest then calls parse once for each of them. The transport column decides
// the rest: with -1 the parser must return no address, otherwise it selects the fields of
// counter::Address that kept, tcpPort and detail are compared with. The rows share no state, so
// their order does not matter and a new form needs only a new row.
class TestAddress : public QObject
{
    Q_OBJECT

private slots:
    // A row streams its five values in the order of the columns, and QTest checks their types
    // against the columns. Plain literals enter as QString, so text columns need no conversion.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        // An int rather than the enum, so that -1 can stand for a refused text.
        QTest::addColumn<int>("transport"); // -1: not an address
        QTest::addColumn<QString>("kept");  // port, host or resource
        QTest::addColumn<int>("tcpPort");
        // VXI-11: the device; USB: VID:PID:INTERFACE in hex; VISA: GPIB's BOARD,PRIMARY
        QTest::addColumn<QString>("detail");

        // The casts make the values fit the int column; the enum itself would be another type than
        // the one declared.
        const int serial = int(Transport::Serial), tcp = int(Transport::Tcp), visa = int(Transport::Visa);
        const int vxi11 = int(Transport::Vxi11), usb = int(Transport::Usbtmc);
        QTest::newRow("com1") << "COM1" << serial << "COM1" << 0 << "";
        // Case does not matter for recognition, but the port is kept as typed: com16 stays in
        // lower case.
        QTest::newRow("com16-lower") << "com16" << serial << "com16" << 0 << "";
        QTest::newRow("com-blanks") << "  COM6 " << serial << "COM6" << 0 << "";
        // Plain COM names run from 1 to 16 without a leading zero, so COM0, COM17 and COM01 are
        // all refused.
        QTest::newRow("com0") << "COM0" << -1 << "" << 0 << "";
        QTest::newRow("com17") << "COM17" << -1 << "" << 0 << "";
        QTest::newRow("com01") << "COM01" << -1 << "" << 0 << "";
        QTest::newRow("device-path") << "/dev/ttyUSB0" << serial << "/dev/ttyUSB0" << 0 << "";
        QTest::newRow("pty-path") << "/dev/pts/7" << serial << "/dev/pts/7" << 0 << "";
        // With the C++ escapes resolved the text is \\.\COM20. A device path is not bound by the
        // limit of 16.
        QTest::newRow("windows-device") << "\\\\.\\COM20" << serial << "\\\\.\\COM20" << 0 << "";
        // The ASRL number is turned into a port name: 3 gives COM3, and lower-case asrl12 gives
        // COM12 in capitals.
        QTest::newRow("asrl") << "ASRL3::INSTR" << serial << "COM3" << 0 << "";
        QTest::newRow("asrl-lower") << "asrl12::instr" << serial << "COM12" << 0 << "";
        // The limit of 16 holds for the number after ASRL as well.
        QTest::newRow("asrl-17") << "ASRL17::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("asrl-no-class") << "ASRL4" << serial << "COM4" << 0 << "";
        // A path after ASRL is passed on as it stands, with or without the class. It must be
        // absolute: ttyUSB0 is refused here and also when it stands alone.
        QTest::newRow("asrl-path") << "ASRL/dev/ttyUSB0::INSTR" << serial << "/dev/ttyUSB0" << 0 << "";
        QTest::newRow("asrl-path-no-class") << "ASRL/dev/ttyACM1" << serial << "/dev/ttyACM1" << 0 << "";
        QTest::newRow("asrl-windows-path") << "ASRL\\\\.\\COM20::INSTR" << serial << "\\\\.\\COM20" << 0 << "";
        QTest::newRow("asrl-relative-path") << "ASRLttyUSB0::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("asrl-no-board") << "ASRL::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("tcp-ipv4") << "TCPIP0::192.168.1.20::5025::SOCKET" << tcp << "192.168.1.20" << 5025 << "";
        QTest::newRow("tcp-no-board") << "TCPIP::10.0.0.7::6000::SOCKET" << tcp << "10.0.0.7" << 6000 << "";
        // Without a port field the port is 5025; the board number has no effect on the result.
        QTest::newRow("tcp-board-3") << "TCPIP3::10.0.0.7::SOCKET" << tcp << "10.0.0.7" << 5025 << "";
        QTest::newRow("tcp-name-default-port") << "tcpip0::counter.lab::socket" << tcp << "counter.lab" << 5025 << "";
        // The brackets keep the :: inside the IPv6 address from being read as a field separator.
        // They are not part of the host that is kept.
        QTest::newRow("tcp-ipv6") << "TCPIP0::[fe80::1]::5025::SOCKET" << tcp << "fe80::1" << 5025 << "";
        QTest::newRow("tcp-ipv6-default-port") << "TCPIP0::[::1]::SOCKET" << tcp << "::1" << 5025 << "";
        // The port range is 1 to 65535; the next two rows step over either end.
        QTest::newRow("tcp-port-max") << "TCPIP0::h::65535::SOCKET" << tcp << "h" << 65535 << "";
        QTest::newRow("tcp-port-zero") << "TCPIP0::h::0::SOCKET" << -1 << "" << 0 << "";
        QTest::newRow("tcp-port-past") << "TCPIP0::h::65536::SOCKET" << -1 << "" << 0 << "";
        QTest::newRow("tcp-port-word") << "TCPIP0::h::http::SOCKET" << -1 << "" << 0 << "";
        // Without brackets, as VISA reads it: host fe80, port 1.
        QTest::newRow("tcp-ipv6-bare") << "TCPIP0::fe80::1::SOCKET" << tcp << "fe80" << 1 << "";
        QTest::newRow("tcp-ipv6-open") << "TCPIP0::[fe80::1::SOCKET" << -1 << "" << 0 << "";
        // 300 does not fit an IPv4 octet, and the text must not pass as a host name instead.
        QTest::newRow("tcp-bad-ipv4") << "TCPIP0::192.168.1.300::SOCKET" << -1 << "" << 0 << "";
        QTest::newRow("tcp-no-host") << "TCPIP0::::SOCKET" << -1 << "" << 0 << "";
        QTest::newRow("tcp-blank-host") << "TCPIP0::my host::SOCKET" << -1 << "" << 0 << "";
        // Only one field may stand between host and SOCKET.
        QTest::newRow("tcp-too-many") << "TCPIP0::h::1::2::SOCKET" << -1 << "" << 0 << "";
        // For VISA the whole text is kept as the resource, and detail holds the board and primary
        // address read out of it.
        QTest::newRow("gpib") << "GPIB0::3::INSTR" << visa << "GPIB0::3::INSTR" << 0 << "0,3";
        // Blanks around the whole text are trimmed, as in com-blanks, but one inside a field is an
        // error.
        QTest::newRow("gpib-blank") << "GPIB0::3 ::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("gpib-no-class") << "GPIB0::3" << visa << "GPIB0::3" << 0 << "0,3";
        // The third field, 96, does not show in detail: board 2 and primary 5 are still found, and
        // the resource keeps its lower case.
        QTest::newRow("gpib-board-secondary") << "gpib2::5::96" << visa << "gpib2::5::96" << 0 << "2,5";
        // 31 is past the last GPIB primary address, 30. The text remains a VISA resource, but no
        // primary address is reported, so detail is empty.
        QTest::newRow("gpib-primary-past") << "GPIB0::31::INSTR" << visa << "GPIB0::31::INSTR" << 0 << "";
        QTest::newRow("gpib-interface") << "GPIB0::INTFC" << visa << "GPIB0::INTFC" << 0 << "";
        QTest::newRow("gpib-alone") << "GPIB0" << -1 << "" << 0 << "";
        // The number after GPIB-VXI must not be taken for a GPIB board, so detail is empty here
        // too.
        QTest::newRow("gpib-vxi") << "GPIB-VXI0::5::INSTR" << visa << "GPIB-VXI0::5::INSTR" << 0 << "";
        QTest::newRow("gpib-empty-field") << "GPIB0::::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("unknown-interface") << "FOO0::3::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("empty") << "" << -1 << "" << 0 << "";
        QTest::newRow("word") << "counter" << -1 << "" << 0 << "";
        QTest::newRow("relative-path") << "ttyUSB0" << -1 << "" << 0 << "";
        QTest::newRow("host-port") << "192.168.1.20:5025" << -1 << "" << 0 << "";
        // VXI-11: inst0 when left out, any device name passed on; HiSLIP through VISA.
        QTest::newRow("vxi11") << "TCPIP0::192.168.1.20::inst0::INSTR" << vxi11 << "192.168.1.20" << 0 << "inst0";
        QTest::newRow("vxi11-default-device") << "TCPIP::192.168.1.20::INSTR" << vxi11 << "192.168.1.20" << 0
                                              << "inst0";
        // The comma belongs to the device name, which is handed over whole as gpib0,5.
        QTest::newRow("vxi11-gateway") << "tcpip0::gw.lab::gpib0,5::instr" << vxi11 << "gw.lab" << 0 << "gpib0,5";
        QTest::newRow("vxi11-ipv6") << "TCPIP0::[::1]::inst0::INSTR" << vxi11 << "::1" << 0 << "inst0";
        QTest::newRow("vxi11-bad-host") << "TCPIP0::192.168.1.300::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("vxi11-too-many") << "TCPIP0::h::inst0::x::INSTR" << -1 << "" << 0 << "";
        // Without a class, a TCPIP text with just a host means VXI-11 and the device inst0, not a
        // socket.
        QTest::newRow("vxi11-host-only") << "TCPIP0::192.168.1.20" << vxi11 << "192.168.1.20" << 0 << "inst0";
        QTest::newRow("vxi11-no-class") << "TCPIP0::counter.lab::inst0" << vxi11 << "counter.lab" << 0 << "inst0";
        QTest::newRow("vxi11-gateway-no-class") << "TCPIP0::gw::gpib0,5" << vxi11 << "gw" << 0 << "gpib0,5";
        QTest::newRow("vxi11-ipv6-host-only") << "TCPIP0::[::1]" << vxi11 << "::1" << 0 << "inst0";
        QTest::newRow("vxi11-too-many-no-class") << "TCPIP0::h::inst0::x" << -1 << "" << 0 << "";
        QTest::newRow("tcpip-alone") << "TCPIP0" << -1 << "" << 0 << "";
        QTest::newRow("tcpip-blank-host") << "TCPIP0:: " << -1 << "" << 0 << "";
        // A hislip device name, in either case, turns the same shape of text from VXI-11 into a
        // VISA resource.
        QTest::newRow("hislip") << "TCPIP0::h::hislip0::INSTR" << visa << "TCPIP0::h::hislip0::INSTR" << 0 << "";
        QTest::newRow("hislip-upper") << "TCPIP0::h::HISLIP1::INSTR" << visa << "TCPIP0::h::HISLIP1::INSTR" << 0
                                      << "";
        // USBTMC: ids in hex with 0x or decimal, the interface optional.
        QTest::newRow("usb") << "USB0::0x0957::0x1807::MY12345678::INSTR" << usb << "MY12345678" << 0
                             << "0957:1807:-1";
        // 2391 is 0x0957 and 6151 is 0x1807, so these are the ids of the row above. The -1 in
        // detail means that no interface was given.
        QTest::newRow("usb-decimal") << "USB::2391::6151::MY1::INSTR" << usb << "MY1" << 0 << "0957:1807:-1";
        QTest::newRow("usb-interface") << "usb1::0X0957::0x1807::MY1::2::instr" << usb << "MY1" << 0
                                       << "0957:1807:2";
        QTest::newRow("usb-short-hex") << "USB0::0x1::0x0::S::INSTR" << usb << "S" << 0 << "0001:0000:-1";
        // 0x10000 and 65536 are the same number, one more than an id of 16 bits can hold.
        QTest::newRow("usb-vid-past") << "USB0::0x10000::0x1807::MY1::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("usb-decimal-past") << "USB0::65536::1::MY1::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("usb-hex-no-digits") << "USB0::0x::1::MY1::INSTR" << -1 << "" << 0 << "";
        // Without 0x the digits are decimal even if they look like hex: 957 is 03BD and 1807 is
        // 070F.
        QTest::newRow("usb-hex-without-0x") << "USB0::0957::1807::MY1::INSTR" << usb << "MY1" << 0 << "03BD:070F:-1";
        // The serial number may be empty but its field must be there; compare usb-empty-serial,
        // where two separators follow each other.
        QTest::newRow("usb-no-serial") << "USB0::0x0957::0x1807::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("usb-no-class") << "USB0::0x0957::0x1807::MY123" << usb << "MY123" << 0 << "0957:1807:-1";
        QTest::newRow("usb-interface-no-class") << "USB0::0x0957::0x1807::MY123::1" << usb << "MY123" << 0
                                                << "0957:1807:1";
        // A device without a serial number, as the search lists it.
        QTest::newRow("usb-empty-serial") << "USB0::0x14EB::0x0091::::INSTR" << usb << "" << 0 << "14EB:0091:-1";
        // A blank inside a serial number is kept, unlike in a GPIB field; a control character such
        // as the tab below is refused.
        QTest::newRow("usb-blank-serial") << "USB0::0x14EB::0x0091::SN 0042::INSTR" << usb << "SN 0042" << 0
                                          << "14EB:0091:-1";
        QTest::newRow("usb-control-in-serial") << "USB0::0x14EB::0x0091::SN\t1::INSTR" << -1 << "" << 0 << "";
        QTest::newRow("usb-bad-interface") << "USB0::1::2::S::x::INSTR" << -1 << "" << 0 << "";
        // USB resources of class RAW are left to VISA rather than opened as USBTMC.
        QTest::newRow("usb-raw") << "USB0::1::2::S::RAW" << visa << "USB0::1::2::S::RAW" << 0 << "";
        // The text has 7 + 250 + 7 = 264 characters. A primary address out of range alone would
        // still give a VISA resource, as gpib-primary-past shows.
        QTest::newRow("too-long") << "GPIB0::" + QString(250, QLatin1Char('1')) + "::INSTR" << -1 << "" << 0 << "";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(int, transport);
        QFETCH(QString, kept);
        QFETCH(int, tcpPort);
        QFETCH(QString, detail);
        const std::optional<counter::Address> a = counter::ParseAddress(text.toStdString());
        // Returns here because a holds nothing to look into; the other columns of such a row are
        // only fillers.
        if (transport < 0) {
            QVERIFY2(!a, qPrintable(text));
            return;
        }
        // QVERIFY2 leaves the function when it fails, so the optional is dereferenced below only
        // if it holds an address.
        QVERIFY2(a, qPrintable(text));
        // Comes before the switch, which follows the parser's own choice: a wrong transport would
        // otherwise be reported as a wrong field.
        QCOMPARE(int(a->transport), transport);
        switch (a->transport) {
        case Transport::Serial: QCOMPARE(QString::fromStdString(a->port), kept); break;
        case Transport::Tcp:
            QCOMPARE(QString::fromStdString(a->host), kept);
            QCOMPARE(int(a->tcpPort), tcpPort);
            break;
        case Transport::Vxi11:
            QCOMPARE(QString::fromStdString(a->host), kept);
            QCOMPARE(QString::fromStdString(a->device), detail);
            break;
        case Transport::Usbtmc:
            QCOMPARE(QString::fromStdString(a->serial), kept);
            // Rebuilds the detail text from the numbers: ids 0x14EB and 0x0091 without an
            // interface give 14EB:0091:-1. Padding to four digits turns 0x1 into 0001, and toUpper
            // matches the capitals of the table.
            QCOMPARE(QStringLiteral("%1:%2:%3")
                         .arg(a->vendorId, 4, 16, QLatin1Char('0'))
                         .arg(a->productId, 4, 16, QLatin1Char('0'))
                         .arg(a->usbInterface)
                         .toUpper(),
                     detail);
            break;
        case Transport::Visa:
            QCOMPARE(QString::fromStdString(a->resource), kept);
            // A negative primary address means none was found. The null QString made for it
            // compares equal to the empty text of the table.
            QCOMPARE(a->gpibPrimary < 0 ? QString() : QStringLiteral("%1,%2").arg(a->gpibBoard).arg(a->gpibPrimary),
                     detail);
            break;
        }
        // A resource string keeps its text for a VISA library named in the setup.
        if (text.contains(QLatin1String("::")))
            QCOMPARE(QString::fromStdString(a->resource), text.trimmed());
    }
};

// No application object is created, since parsing needs neither events nor timers.
QTEST_APPLESS_MAIN(TestAddress)
#include "tst_address.moc"
