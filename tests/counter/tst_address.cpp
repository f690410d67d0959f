// The counter's address: every form the setup takes, and the near misses
// that must open nothing.

#include "counter/address.h"

#include <QTest>

using counter::Transport;

class TestAddress : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("transport"); // -1: not an address
        QTest::addColumn<QString>("kept");  // port, host or resource
        QTest::addColumn<int>("tcpPort");

        const int serial = int(Transport::Serial), tcp = int(Transport::Tcp), visa = int(Transport::Visa);
        QTest::newRow("com1") << "COM1" << serial << "COM1" << 0;
        QTest::newRow("com16-lower") << "com16" << serial << "com16" << 0;
        QTest::newRow("com-blanks") << "  COM6 " << serial << "COM6" << 0;
        QTest::newRow("com0") << "COM0" << -1 << "" << 0;
        QTest::newRow("com17") << "COM17" << -1 << "" << 0;
        QTest::newRow("com01") << "COM01" << -1 << "" << 0;
        QTest::newRow("device-path") << "/dev/ttyUSB0" << serial << "/dev/ttyUSB0" << 0;
        QTest::newRow("pty-path") << "/dev/pts/7" << serial << "/dev/pts/7" << 0;
        QTest::newRow("windows-device") << "\\\\.\\COM20" << serial << "\\\\.\\COM20" << 0;
        QTest::newRow("asrl") << "ASRL3::INSTR" << serial << "COM3" << 0;
        QTest::newRow("asrl-lower") << "asrl12::instr" << serial << "COM12" << 0;
        QTest::newRow("asrl-17") << "ASRL17::INSTR" << -1 << "" << 0;
        QTest::newRow("tcp-ipv4") << "TCPIP0::192.168.1.20::5025::SOCKET" << tcp << "192.168.1.20" << 5025;
        QTest::newRow("tcp-no-board") << "TCPIP::10.0.0.7::6000::SOCKET" << tcp << "10.0.0.7" << 6000;
        QTest::newRow("tcp-board-3") << "TCPIP3::10.0.0.7::SOCKET" << tcp << "10.0.0.7" << 5025;
        QTest::newRow("tcp-name-default-port") << "tcpip0::counter.lab::socket" << tcp << "counter.lab" << 5025;
        QTest::newRow("tcp-ipv6") << "TCPIP0::[fe80::1]::5025::SOCKET" << tcp << "fe80::1" << 5025;
        QTest::newRow("tcp-ipv6-default-port") << "TCPIP0::[::1]::SOCKET" << tcp << "::1" << 5025;
        QTest::newRow("tcp-port-max") << "TCPIP0::h::65535::SOCKET" << tcp << "h" << 65535;
        QTest::newRow("tcp-port-zero") << "TCPIP0::h::0::SOCKET" << -1 << "" << 0;
        QTest::newRow("tcp-port-past") << "TCPIP0::h::65536::SOCKET" << -1 << "" << 0;
        QTest::newRow("tcp-port-word") << "TCPIP0::h::http::SOCKET" << -1 << "" << 0;
        // Without brackets, as VISA reads it: host fe80, port 1.
        QTest::newRow("tcp-ipv6-bare") << "TCPIP0::fe80::1::SOCKET" << tcp << "fe80" << 1;
        QTest::newRow("tcp-ipv6-open") << "TCPIP0::[fe80::1::SOCKET" << -1 << "" << 0;
        QTest::newRow("tcp-bad-ipv4") << "TCPIP0::192.168.1.300::SOCKET" << -1 << "" << 0;
        QTest::newRow("tcp-no-host") << "TCPIP0::::SOCKET" << -1 << "" << 0;
        QTest::newRow("tcp-blank-host") << "TCPIP0::my host::SOCKET" << -1 << "" << 0;
        QTest::newRow("tcp-too-many") << "TCPIP0::h::1::2::SOCKET" << -1 << "" << 0;
        QTest::newRow("usb") << "USB0::0x0957::0x1807::MY12345678::INSTR" << visa
                             << "USB0::0x0957::0x1807::MY12345678::INSTR" << 0;
        QTest::newRow("gpib") << "GPIB0::3::INSTR" << visa << "GPIB0::3::INSTR" << 0;
        QTest::newRow("vxi11") << "TCPIP0::192.168.1.20::inst0::INSTR" << visa << "TCPIP0::192.168.1.20::inst0::INSTR"
                               << 0;
        QTest::newRow("hislip") << "TCPIP0::h::hislip0::INSTR" << visa << "TCPIP0::h::hislip0::INSTR" << 0;
        QTest::newRow("gpib-blank") << "GPIB0::3 ::INSTR" << -1 << "" << 0;
        QTest::newRow("gpib-no-class") << "GPIB0::3" << -1 << "" << 0;
        QTest::newRow("gpib-empty-field") << "GPIB0::::INSTR" << -1 << "" << 0;
        QTest::newRow("unknown-interface") << "FOO0::3::INSTR" << -1 << "" << 0;
        QTest::newRow("empty") << "" << -1 << "" << 0;
        QTest::newRow("word") << "counter" << -1 << "" << 0;
        QTest::newRow("relative-path") << "ttyUSB0" << -1 << "" << 0;
        QTest::newRow("host-port") << "192.168.1.20:5025" << -1 << "" << 0;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(int, transport);
        QFETCH(QString, kept);
        QFETCH(int, tcpPort);
        const std::optional<counter::Address> a = counter::ParseAddress(text.toStdString());
        if (transport < 0) {
            QVERIFY2(!a, qPrintable(text));
            return;
        }
        QVERIFY2(a, qPrintable(text));
        QCOMPARE(int(a->transport), transport);
        switch (a->transport) {
        case Transport::Serial: QCOMPARE(QString::fromStdString(a->port), kept); break;
        case Transport::Tcp:
            QCOMPARE(QString::fromStdString(a->host), kept);
            QCOMPARE(int(a->tcpPort), tcpPort);
            break;
        case Transport::Visa: QCOMPARE(QString::fromStdString(a->resource), kept); break;
        }
    }
};

QTEST_APPLESS_MAIN(TestAddress)
#include "tst_address.moc"
