// The controller emulator: the protocol engine on its own, the runner over a
// real pseudo-terminal, and the radio-sim program.

#include "sim/Controller.h"
#include "sim/EepromFile.h"
#include "sim/Engine.h"
#include "sim/Pty.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;
using sim::ByteTime;

namespace {

// The engine takes the time as an argument, so engine tests run on this fixed moment instead of a
// real clock, and due times are checked as differences from it. It lies an hour past the clock's
// epoch, so a due time left at its default would show up as -1 h rather than as a plausible zero.
const sim::TimePoint T0 = sim::TimePoint{} + 1h;

// Points into the byte array without copying, so the array must outlive the view. The size is
// passed explicitly because a NUL inside the data would otherwise cut it short.
std::string_view View(const QByteArray& b) { return {b.constData(), static_cast<std::size_t>(b.size())}; }

// Drops the due times and keeps the order; tests that care about timing look at the OutByte
// entries themselves.
QByteArray Bytes(const std::vector<sim::OutByte>& out) {
  QByteArray b;
  for (const auto& o : out) b += o.Byte;
  return b;
}

// With pacing off, replies fall due at once. Tests about content start here and then set the one
// or two options they need.
sim::Options Unpaced() {
  sim::Options o;
  o.Pacing = false;
  return o;
}

// Feeds all at once, or one byte per call as a slow line would deliver them.
std::vector<sim::OutByte> Feed(sim::Engine& engine, const QByteArray& input, bool bytewise = false) {
  // Both ways use the same T0, so splitting the input changes only where the calls are cut, not
  // the time the engine sees.
  if (!bytewise) return engine.Feed(View(input), T0);
  std::vector<sim::OutByte> out;
  for (char c : input) {
    // The view covers the single loop variable c and is valid just for this call.
    auto part = engine.Feed(std::string_view(&c, 1), T0);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// QCOMPARE can print a QStringList and name the entry that differs, which it cannot do for a
// vector of std::string.
QStringList ToQt(const std::vector<std::string>& v) {
  QStringList l;
  for (const auto& s : v) l << QString::fromStdString(s);
  return l;
}

// The client side of the line, as a program opens a serial port: raw, 9600.
class PtyClient {
 public:
  ~PtyClient() { Close(); }
  // Overwrites fd_ without closing it, so an open client has to be closed before it opens again,
  // as portRecordWriteAndReopen does.
  bool Open(const std::string& path) {
    fd_ = sim::OpenRaw(path, O_NONBLOCK);
    return fd_ >= 0;
  }
  // Resetting fd_ to -1 makes a second call harmless; the destructor relies on this after an
  // explicit Close.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // One write call, and a partial write counts as failure. That is enough for the short commands
  // sent here, and portHangUp uses the false result to show that the line is dead.
  bool Write(const QByteArray& bytes) { return ::write(fd_, bytes.constData(), bytes.size()) == bytes.size(); }
  // Reads until `stop` arrives or the time is up; keeps the arrival times of
  // the first and the last byte, and counts the reads that took bytes.
  QByteArray ReadUntil(char stop, std::chrono::milliseconds limit) {
    // Returns whatever has arrived when the time runs out, so the caller's comparison shows the
    // partial reply. The stop byte must be the last byte received: if more bytes follow it in the
    // same read, the loop goes on until the limit.
    QByteArray got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.isEmpty() || got.back() != stop) {
      // Rounds down to whole milliseconds. Leaving the loop at zero also keeps a negative timeout
      // away from poll, which would take it as "wait forever".
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      // First belongs to the current call, since it is set while nothing has been collected yet.
      // Reads is never reset and adds up over the life of the client, so a test that wants the
      // reads of one reply uses a fresh client.
      if (got.isEmpty()) First = std::chrono::steady_clock::now();
      Last = std::chrono::steady_clock::now();
      ++Reads;
      got.append(buf, static_cast<int>(n));
    }
    return got;
  }
  // True once the far end has hung up: poll reports it and reads fail.
  bool SeesHangUp(std::chrono::milliseconds limit) {
    // POLLHUP need not be requested; poll reports it regardless. Unread bytes also wake poll, and
    // without a hang-up that gives false at once instead of waiting out the limit, so take the
    // pending replies with ReadUntil first.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0 || !(p.revents & POLLHUP)) return false;
    char c;
    const ssize_t n = ::read(fd_, &c, 1);
    // End of file and EIO both count as a hang-up. A byte read, or another error such as EAGAIN,
    // does not.
    return n == 0 || (n < 0 && errno == EIO);
  }
  std::chrono::steady_clock::time_point First, Last;
  int Reads = 0;

 private:
  int fd_ = -1;
};

// Reads a process's standard output line by line until one matches.
bool WaitForLine(QProcess& p, const QString& wanted, QStringList* seen = nullptr, int ms = 5000) {
  // Matches by substring and consumes lines up to and including the match. A later call therefore
  // starts after it, and skipped lines are lost unless the caller passes `seen`, which also
  // receives the matching line.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    while (p.canReadLine()) {
      const QString line = QString::fromUtf8(p.readLine()).trimmed();
      if (seen) *seen << line;
      if (line.contains(wanted)) return true;
    }
    // There is no event loop running here, so this wait is what brings in new output. It is kept
    // short so that the time limit is looked at regularly.
    p.waitForReadyRead(100);
  }
  return false;
}

// The program's first line: the device to open.
std::string StartAndReadPath(QProcess& p, const QStringList& args) {
  // Must be called before anything else reads the output, because the device path is recognised
  // only by being the first line.
  p.start(RADIO_SIM_PATH, args);
  QElapsedTimer t;
  t.start();
  while (!p.canReadLine() && t.elapsed() < 5000) p.waitForReadyRead(100);
  // If no line came within five seconds this yields an empty string, and the failure surfaces in
  // the caller's check of the path or of Open.
  return QString::fromUtf8(p.readLine()).trimmed().toStdString();
}

}  // namespace

// Qt Test runs the private slots in order of declaration and calls a slot once for each row of its
// _data partner. Every test builds its own engine, controller or process, so no state passes from
// one test or row to the next. The engine tests need no real time, the port tests talk to a
// Controller through its device path, and the program tests start the executable and read its
// output.
class TestSim : public QObject {
  Q_OBJECT

 private slots:
  // --- engine ---
  void engineCommand_data();
  void engineCommand();
  void engineStartState();
  void engineFrequency_data();
  void engineFrequency();
  void engineRssiDialogue_data();
  void engineRssiDialogue();
  void engineRssiAbandoned();
  void engineDump_data();
  void engineDump();
  void enginePacing_data();
  void enginePacing();
  void engineAckFaults_data();
  void engineAckFaults();
  void engineJunk();
  void engineFlood_data();
  void engineFlood();
  void engineHangupAfter();
  // --- runner over a pseudo-terminal ---
  void portRecordWriteAndReopen();
  void portPacedReply_data();
  void portPacedReply();
  void portHangUp_data();
  void portHangUp();
  void portEepromFile();
  // --- the program ---
  void programTalksAndStops_data();
  void programTalksAndStops();
  void programEepromFileAndPpm();
  void programHangupAfterExits();

  // The stuck record, for proving read-back verification.
  void engineStuckRecord();
  void programStuckSwitch_data();
  void programStuckSwitch();
};

// Each row gives the raw input and the full expected effect: answer bytes, malformed count,
// command log and at most one changed record. Malformed lines still appear in the log, so
// `commands` lists them too.
void TestSim::engineCommand_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<int>("malformed");
  QTest::addColumn<QStringList>("commands");
  QTest::addColumn<int>("address");  // record expected to change, -1 none
  QTest::addColumn<QByteArray>("value");

  // The two literals join into a single input at compile time; it is the byte-by-byte pass in
  // engineCommand that delivers the C on its own.
  QTest::newRow("record write, C sent apart") << QByteArray("C" "_W1312345678\r\n") << QByteArray("=") << 0
                                              << QStringList{"C_W1312345678"} << 0x13 << QByteArray("12345678");
  QTest::newRow("first address") << QByteArray("C_W00A5A5A5A5\r\n") << QByteArray("=") << 0
                                 << QStringList{"C_W00A5A5A5A5"} << 0x00 << QByteArray("A5A5A5A5");
  QTest::newRow("last address") << QByteArray("C_W9FDEADBEEF\r\n") << QByteArray("=") << 0
                                << QStringList{"C_W9FDEADBEEF"} << 0x9F << QByteArray("DEADBEEF");
  QTest::newRow("40 MHz set") << QByteArray("C_BE2C2E8BFA7D5\r\n") << QByteArray() << 0
                              << QStringList{"C_BE2C2E8BFA7D5"} << -1 << QByteArray();
  QTest::newRow("29 MHz set") << QByteArray("C_CE3C2D9593B20\r\n") << QByteArray() << 0
                              << QStringList{"C_CE3C2D9593B20"} << -1 << QByteArray();
  QTest::newRow("lone CR") << QByteArray("\r") << QByteArray() << 0 << QStringList{"\r"} << -1 << QByteArray();
  // Same log as for the lone CR: the LF that follows a CR is absorbed and makes no second entry.
  QTest::newRow("empty line") << QByteArray("\r\n") << QByteArray() << 0 << QStringList{"\r"} << -1 << QByteArray();
  // The second CR is followed by C, not LF, so it stands alone between two complete writes. Both
  // writes go to 14, and the later value must remain.
  QTest::newRow("lone CR between writes")
      << QByteArray("C_W1412345678\r\n\rC_W1400000001\r\n") << QByteArray("==") << 0
      << QStringList{"C_W1412345678", "\r", "C_W1400000001"} << 0x14 << QByteArray("00000001");
  QTest::newRow("record with no value") << QByteArray("C_W13\r\n") << QByteArray() << 1 << QStringList{"C_W13"} << -1
                                        << QByteArray();
  // A0 is 160, one past the last of the 160 records.
  QTest::newRow("address past 9F") << QByteArray("C_WA012345678\r\n") << QByteArray() << 1
                                   << QStringList{"C_WA012345678"} << -1 << QByteArray();
  QTest::newRow("non-hex value") << QByteArray("C_W1312G45678\r\n") << QByteArray() << 1
                                 << QStringList{"C_W1312G45678"} << -1 << QByteArray();
  // The protocol takes upper-case digits only, unlike the program's --stuck switch, which accepts
  // either case.
  QTest::newRow("lower-case hex") << QByteArray("C_W13abcdef12\r\n") << QByteArray() << 1
                                  << QStringList{"C_W13abcdef12"} << -1 << QByteArray();
  QTest::newRow("value too long") << QByteArray("C_W13123456789\r\n") << QByteArray() << 1
                                  << QStringList{"C_W13123456789"} << -1 << QByteArray();
  // Eleven digits where a register string has twelve.
  QTest::newRow("register string short") << QByteArray("C_BE2C2E8BFA7D\r\n") << QByteArray() << 1
                                         << QStringList{"C_BE2C2E8BFA7D"} << -1 << QByteArray();
  QTest::newRow("register string non-hex") << QByteArray("C_CE3C2D9593B2Z\r\n") << QByteArray() << 1
                                           << QStringList{"C_CE3C2D9593B2Z"} << -1 << QByteArray();
  // A line ended by LF alone is logged but refused, even though its text is a valid write: no "="
  // and no stored record.
  QTest::newRow("LF without CR") << QByteArray("C_W1312345678\n") << QByteArray() << 1
                                 << QStringList{"C_W1312345678"} << -1 << QByteArray();
  // Unlike a lone CR, an LF with nothing before it counts as malformed and is logged as an empty
  // command.
  QTest::newRow("bare LF") << QByteArray("\n") << QByteArray() << 1 << QStringList{""} << -1 << QByteArray();
  QTest::newRow("unknown command") << QByteArray("C_X\r\n") << QByteArray() << 1 << QStringList{"C_X"} << -1
                                   << QByteArray();
  QTest::newRow("dump with argument") << QByteArray("C_R1\r\n") << QByteArray() << 1 << QStringList{"C_R1"} << -1
                                      << QByteArray();
  QTest::newRow("recovers after malformed")
      << QByteArray("C_W13\r\nC_W1312345678\r\n") << QByteArray("=") << 1 << QStringList{"C_W13", "C_W1312345678"}
      << 0x13 << QByteArray("12345678");
}

void TestSim::engineCommand() {
  QFETCH(QByteArray, input);
  QFETCH(QByteArray, answer);
  QFETCH(int, malformed);
  QFETCH(QStringList, commands);
  QFETCH(int, address);
  QFETCH(QByteArray, value);

  // Runs each row with the input in one piece and then byte by byte, on a fresh engine each time.
  // The results must be equal, which shows that parsing does not depend on how the line splits the
  // data.
  for (bool bytewise : {false, true}) {
    sim::Engine engine(Unpaced());
    QCOMPARE(Bytes(Feed(engine, input, bytewise)), answer);
    QCOMPARE(engine.MalformedCount(), malformed);
    QCOMPARE(engine.AckCount(), static_cast<int>(answer.count('=')));
    QCOMPARE(ToQt(engine.Commands()), commands);
    // Received() keeps the raw bytes, line ends included, whereas Commands() holds the text
    // without them.
    QCOMPARE(QByteArray::fromStdString(engine.Received()), input);

    // Starts from the factory contents and changes at most one record, then compares all 160, so a
    // write that lands on a wrong address is caught as well.
    sim::Eeprom expected = sim::FactoryEeprom();
    if (address >= 0) expected[static_cast<std::size_t>(address)] = value.toStdString();
    QVERIFY(engine.Records() == expected);
    if (malformed > 0) {
      // Ignored means ignored: the oscillator sets did not move either.
      QCOMPARE(engine.Registers(40), std::string(sim::Nominal40));
      QCOMPARE(engine.Registers(29), std::string(sim::Nominal29));
    }
  }
}

void TestSim::engineStartState() {
  sim::Engine engine;
  // Spelled out rather than taken from sim::Nominal40, so that a change to the constant itself
  // fails here.
  QCOMPARE(engine.Registers(40), std::string("E2C2E8BFA7D5"));
  QCOMPARE(engine.Registers(29), std::string("E3C2D9593B20"));
  QCOMPARE(sim::CounterLine(40, engine.OutputHz(40)), std::string("40 MHz set: 40.300000 MHz"));
  QCOMPARE(sim::CounterLine(29, engine.OutputHz(29)), std::string("29 MHz set: 29.600000 MHz"));

  // Factory contents after an erase: 38 records, the rest FFFFFFFF.
  const sim::Eeprom& e = engine.Records();
  QCOMPARE(static_cast<int>(std::count(e.begin(), e.end(), std::string("FFFFFFFF"))), 160 - 38);
  // The frequency and step records follow from the nominal registers: RFREQ
  // scaled by f / f_nominal, low 32 bits, within one count of rounding.
  struct Derived {
    int address;
    const char* registers;
    double nominalHz, hz;
  };
  // Worked example for 0x13: the last nine digits 2E8BFA7D5 are 12494809045; times 10e3 / 40.3e6
  // gives 3100448.9, rounded 3100449, so the record should read 002F4F21, give or take one. For
  // 0x22 the ratio is 1 and the record is simply the low 32 bits, E8BFA7D5.
  const Derived derived[] = {
      {0x13, sim::Nominal40, 40.3e6, 10e3},   {0x14, sim::Nominal40, 40.3e6, 5e3},
      {0x15, sim::Nominal40, 40.3e6, 1e3},    {0x16, sim::Nominal29, 29.6e6, 10e3},
      {0x17, sim::Nominal29, 29.6e6, 5e3},    {0x18, sim::Nominal29, 29.6e6, 1e3},
      {0x19, sim::Nominal29, 29.6e6, 100e3},  {0x1A, sim::Nominal40, 40.3e6, 39.7e6},
      {0x1B, sim::Nominal40, 40.3e6, 40.4e6}, {0x1C, sim::Nominal29, 29.6e6, 29.0e6},
      {0x1D, sim::Nominal29, 29.6e6, 29.7e6}, {0x22, sim::Nominal40, 40.3e6, 40.3e6},
      {0x23, sim::Nominal29, 29.6e6, 29.6e6}, {0x2A, sim::Nominal40, 40.3e6, 40.36e6},
      {0x2B, sim::Nominal29, 29.6e6, 29.66e6}, {0x32, sim::Nominal40, 40.3e6, 39.7e6},
      {0x33, sim::Nominal29, 29.6e6, 29.0e6}, {0x3A, sim::Nominal40, 40.3e6, 40.4e6},
      {0x3B, sim::Nominal29, 29.6e6, 29.7e6}, {0x42, sim::Nominal40, 40.3e6, 40.05e6},
      {0x43, sim::Nominal29, 29.6e6, 29.35e6}, {0x4A, sim::Nominal40, 40.3e6, 40.05e6},
      {0x4B, sim::Nominal29, 29.6e6, 29.35e6},
  };
  for (const auto& d : derived) {
    // Skipping three digits leaves 36 of RFREQ's 38 bits. The two bits dropped sit at the bottom
    // of the third digit, C in both nominal strings, and are zero there, so nothing is lost. A
    // nominal string with other digits there would need them masked in.
    const long double rfreq = std::stoull(std::string(d.registers).substr(3), nullptr, 16);
    // A record holds eight hex digits, so the scaled value is cut to 32 bits after rounding:
    // 2E8BFA7D5 is stored as E8BFA7D5.
    const auto want = static_cast<std::uint64_t>(std::llround(rfreq * d.hz / d.nominalHz)) & 0xFFFFFFFFu;
    const auto got = std::stoull(e[static_cast<std::size_t>(d.address)], nullptr, 16);
    // Both sides are made signed before subtracting; with unsigned values a result one too low
    // would wrap to a huge difference.
    QVERIFY2(std::llabs(static_cast<long long>(got) - static_cast<long long>(want)) <= 1,
             qPrintable(QString("record %1: %2").arg(d.address, 2, 16).arg(QString::fromStdString(e[d.address]))));
  }
}

void TestSim::engineFrequency_data() {
  QTest::addColumn<QByteArray>("command");
  QTest::addColumn<double>("ppm");
  QTest::addColumn<int>("set");
  QTest::addColumn<double>("hz");
  QTest::addColumn<QString>("readout");

  // The expected frequencies are those of the register bits, not the round nominal value, which is
  // why they miss 40.3 MHz by a fraction of a hertz. The readout rounds to six decimals and hides
  // that.
  QTest::newRow("40 nominal") << QByteArray("C_BE2C2E8BFA7D5") << 0.0 << 40 << 40299999.99915969
                              << "40 MHz set: 40.300000 MHz";
  QTest::newRow("29 nominal") << QByteArray("C_CE3C2D9593B20") << 0.0 << 29 << 29599999.999895014
                              << "29 MHz set: 29.600000 MHz";
  // The error scales the output: 40.3 MHz times 1.0001 is 40.304030 MHz. The stored registers stay
  // as sent.
  QTest::newRow("40 at +100 ppm") << QByteArray("C_BE2C2E8BFA7D5") << 100.0 << 40 << 40304029.99915961
                                  << "40 MHz set: 40.304030 MHz";
  QTest::newRow("29 at -250.5 ppm") << QByteArray("C_CE3C2D9593B20") << -250.5 << 29 << 29592585.19989504
                                    << "29 MHz set: 29.592585 MHz";
  // Register 8's low bits are RFREQ bits 37..32: all 38 bits count.
  QTest::newRow("RFREQ top bits") << QByteArray("C_BE2F2E8BFA7D5") << 0.0 << 40 << 705230909.0900688
                                  << "40 MHz set: 705.230909 MHz";
  // The nominal E2C2 carries N1 code 11, a divider of 12. Code 0 divides by 1, so the output is
  // twelve times higher: 12 x 40.3 = 483.6 MHz.
  QTest::newRow("N1 code 0 is N1 1") << QByteArray("C_BE002E8BFA7D5") << 0.0 << 40 << 483599999.9899163
                                     << "40 MHz set: 483.600000 MHz";
  // E082 carries N1 code 2, which is a divider of 3. Odd dividers other than 1 give no output,
  // reported as 0 Hz and "off".
  QTest::newRow("odd N1 is off") << QByteArray("C_BE082E8BFA7D5") << 0.0 << 40 << 0.0 << "40 MHz set: off";
  // HS_DIV is the top three bits of the first register byte: 82 starts with 100, code 4. In the
  // next row C2 starts with 110, code 6.
  QTest::newRow("HS_DIV code 4 is off") << QByteArray("C_B82C2E8BFA7D5") << 0.0 << 40 << 0.0 << "40 MHz set: off";
  QTest::newRow("HS_DIV code 6 is off") << QByteArray("C_CC2C2D9593B20") << 0.0 << 29 << 0.0 << "29 MHz set: off";
}

void TestSim::engineFrequency() {
  QFETCH(QByteArray, command);
  QFETCH(double, ppm);
  QFETCH(int, set);
  QFETCH(double, hz);
  QFETCH(QString, readout);

  sim::Options o = Unpaced();
  o.Ppm = ppm;
  sim::Engine engine(o);
  QVERIFY(Feed(engine, command + "\r\n").empty());
  // mid(3) removes "C_B" or "C_C" and leaves the twelve digits, which must be stored unchanged
  // even when the output is off.
  QCOMPARE(QByteArray::fromStdString(engine.Registers(set)), command.mid(3));
  // The tolerance is a thousandth of a hertz, far finer than the 1 Hz step of the printed readout.
  QVERIFY2(std::fabs(engine.OutputHz(set) - hz) < 1e-3, qPrintable(QString::number(engine.OutputHz(set), 'f', 6)));
  // Setting one oscillator must leave the registers of the other at their nominal values.
  const int other = set == 40 ? 29 : 40;
  QCOMPARE(engine.Registers(other), std::string(other == 40 ? sim::Nominal40 : sim::Nominal29));
  QVERIFY(ToQt(engine.TakeLines()).contains(readout));
}

void TestSim::engineRssiDialogue_data() {
  QTest::addColumn<bool>("longFirst");
  QTest::addColumn<QByteArray>("confirm");
  QTest::newRow("single CR") << false << QByteArray("\r");
  // Each confirmation here ends in CR LF. The LF must neither advance the dialogue a second time
  // nor count as malformed.
  QTest::newRow("CR LF confirm") << false << QByteArray("\r\n");
  QTest::newRow("long first text") << true << QByteArray("\r");
}

// Walks the dialogue through: C_S brings the first text, and each of two confirmations brings the
// next one. The engine holds its place between Feed calls, so the order of the steps matters.
void TestSim::engineRssiDialogue() {
  QFETCH(bool, longFirst);
  QFETCH(QByteArray, confirm);
  sim::Options o = Unpaced();
  o.LongFirstText = longFirst;
  sim::Engine engine(o);

  const QByteArray first = Bytes(Feed(engine, "C_S\r\n"));
  QVERIFY(first.endsWith('\n'));
  QCOMPARE(first.count('\n'), 1);
  // The sizes include the closing LF.
  QCOMPARE(first.size(), longFirst ? 60 : 37);
  QVERIFY(first.at(0) != '\n' && first.at(0) != '\0');

  // It waits: nothing more without a CR, however long.
  QVERIFY(engine.Feed("", T0 + 10min).empty());

  const QByteArray second = Bytes(Feed(engine, confirm));
  QVERIFY(second.endsWith('\n') && second.count('\n') == 1 && second != first);
  const QByteArray third = Bytes(Feed(engine, confirm));
  QVERIFY(third.endsWith('\n') && third.count('\n') == 1 && third != second);
  // Over: a further CR is a harmless lone CR again.
  QVERIFY(Feed(engine, "\r").empty());
  QCOMPARE(engine.MalformedCount(), 0);
  // C_S, two confirmations and the harmless CR at the end. The list is the same for the CR LF row,
  // since the LF leaves no entry.
  QCOMPARE(ToQt(engine.Commands()), (QStringList{"C_S", "\r", "\r", "\r"}));
}

void TestSim::engineRssiAbandoned() {
  sim::Engine engine(Unpaced());
  QVERIFY(!Feed(engine, "C_S\r\n").empty());
  // The program moved on without confirming: the next command is served and
  // the dialogue does not resume on a later CR.
  QCOMPARE(Bytes(Feed(engine, "C_W1312345678\r\n")), QByteArray("="));
  // Had the write not ended the dialogue, this CR would bring the second text.
  QVERIFY(Feed(engine, "\r").empty());
  QCOMPARE(engine.MalformedCount(), 0);
}

void TestSim::engineDump_data() {
  QTest::addColumn<int>("shortDump");
  QTest::addColumn<int>("records");
  // -1 leaves the dump whole; 0 is a real limit and gives a dump with no records.
  QTest::newRow("full") << -1 << 160;
  QTest::newRow("short 10") << 10 << 10;
  QTest::newRow("short 0") << 0 << 0;
}

void TestSim::engineDump() {
  QFETCH(int, shortDump);
  QFETCH(int, records);
  sim::Options o = Unpaced();
  o.ShortDump = shortDump;
  sim::Engine engine(o);
  // Writes the first, a middle and the last address, the last one twice, so that the checks below
  // cover both ends of the dump and the order of writes.
  QCOMPARE(Bytes(Feed(engine, "C_W0011111111\r\nC_W5012345678\r\nC_W9F22222222\r\nC_W9F33333333\r\n")),
           QByteArray("===="));

  const QByteArray reply = Bytes(Feed(engine, "C_R\r\n"));
  // Two lead bytes, eight digits per record and an LF: 1283 bytes for 160 records, 83 for ten and
  // 3 for none.
  QCOMPARE(reply.size(), 2 + 8 * records + 1);
  QVERIFY(reply.at(0) != '\n' && reply.at(0) != '\0' && reply.at(1) != '\n' && reply.at(1) != '\0');
  // The first LF found is the final byte, so a client may read up to LF and be sure of having the
  // whole dump.
  QCOMPARE(reply.indexOf('\n'), reply.size() - 1);
  for (int i = 0; i < records; ++i) {
    QCOMPARE(reply.mid(2 + 8 * i, 8).toStdString(), engine.Records()[static_cast<std::size_t>(i)]);
  }
  // The fixed offsets exist only in a full dump. Record n starts at 2 + 8 * n, so 0x50 is at 642
  // and 0x9F at 1274, right before the LF at 1282.
  if (records == 160) {
    QCOMPARE(reply.mid(2, 8), QByteArray("11111111"));
    QCOMPARE(reply.mid(2 + 8 * 0x50, 8), QByteArray("12345678"));
    QCOMPARE(reply.mid(2 + 8 * 0x9F, 8), QByteArray("33333333"));  // the later write wins
    QCOMPARE(reply.mid(2 + 8 * 0x22, 8), QByteArray("E8BFA7D5"));  // untouched factory record
  }
}

void TestSim::enginePacing_data() {
  QTest::addColumn<bool>("pacing");
  QTest::addColumn<int>("ackDelayMs");
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<int>("count");
  QTest::addColumn<qint64>("firstNs");
  QTest::addColumn<qint64>("lastNs");
  const qint64 t = ByteTime.count();
  // A byte falls due when it has crossed the line, so the first comes one byte time after the
  // command, not at once, and the last of 1283 comes after 1283 byte times.
  QTest::newRow("paced dump") << true << 0 << QByteArray("C_R\r\n") << 1283 << t << 1283 * t;
  QTest::newRow("unpaced dump") << false << 0 << QByteArray("C_R\r\n") << 1283 << qint64(0) << qint64(0);
  // The delay comes first and the byte's own time on the line is added to it. Without pacing, as
  // in the next row, the delay alone remains.
  QTest::newRow("paced late ack") << true << 200 << QByteArray("C_W1312345678\r\n") << 1 << 200'000'000 + t
                                  << 200'000'000 + t;
  QTest::newRow("unpaced late ack") << false << 200 << QByteArray("C_W1312345678\r\n") << 1 << qint64(200'000'000)
                                    << qint64(200'000'000);
  // The line is busy with the dump: the "=" queues behind it.
  QTest::newRow("ack behind dump") << true << 0 << QByteArray("C_R\r\nC_W1312345678\r\n") << 1284 << t << 1284 * t;
}

void TestSim::enginePacing() {
  QFETCH(bool, pacing);
  QFETCH(int, ackDelayMs);
  QFETCH(QByteArray, input);
  QFETCH(int, count);
  QFETCH(qint64, firstNs);
  QFETCH(qint64, lastNs);
  sim::Options o;
  o.Pacing = pacing;
  o.AckDelayMs = ackDelayMs;
  sim::Engine engine(o);
  const auto out = Feed(engine, input);
  QCOMPARE(static_cast<int>(out.size()), count);
  QCOMPARE(qint64((out.front().Due - T0).count()), firstNs);
  QCOMPARE(qint64((out.back().Due - T0).count()), lastNs);
  // Neighbouring bytes must be exactly one byte time apart, or due together when unpaced. In the
  // queued row this also covers the step from the dump to the "=". Rows with a single byte skip
  // the loop.
  for (std::size_t i = 1; i < out.size(); ++i) {
    QCOMPARE(out[i].Due - out[i - 1].Due, pacing ? std::chrono::nanoseconds(ByteTime) : 0ns);
  }
}

void TestSim::engineAckFaults_data() {
  QTest::addColumn<bool>("silent");
  QTest::addColumn<int>("dropAck");
  QTest::addColumn<QString>("acked");  // per write: '=' answered, '-' not
  QTest::newRow("well behaved") << false << 0 << "======";
  QTest::newRow("silent") << true << 0 << "------";
  // Counts writes from one: of six, the third and the sixth go unanswered.
  QTest::newRow("drop every 3rd") << false << 3 << "==-==-";
  QTest::newRow("drop every one") << false << 1 << "------";
}

void TestSim::engineAckFaults() {
  QFETCH(bool, silent);
  QFETCH(int, dropAck);
  QFETCH(QString, acked);
  sim::Options o = Unpaced();
  o.Silent = silent;
  o.DropAck = dropAck;
  sim::Engine engine(o);
  QString got;
  for (int i = 0; i < acked.size(); ++i) {
    // Gives each write its own address from 0x60 on. Keep `acked` to ten characters or fewer: from
    // the eleventh on the address would get a lower-case letter and the value nine digits, which
    // no longer makes a valid command.
    const int address = 0x60 + i;
    const QByteArray value = "ABCDEF0" + QByteArray::number(i);
    const QByteArray reply = Bytes(Feed(engine, "C_W" + QByteArray::number(address, 16) + value + "\r\n"));
    QVERIFY(reply.isEmpty() || reply == "=");
    got += reply.isEmpty() ? '-' : '=';
    // A lost "=" is lost on the line: the record is stored all the same.
    QCOMPARE(engine.Records()[static_cast<std::size_t>(address)], value.toStdString());
  }
  QCOMPARE(got, acked);
  // AckCount counts the answers that went out, not the writes that were stored.
  QCOMPARE(engine.AckCount(), static_cast<int>(acked.count('=')));
  QCOMPARE(engine.MalformedCount(), 0);
}

void TestSim::engineJunk() {
  sim::Options o = Unpaced();
  o.Junk = true;
  sim::Engine engine(o);
  // Builds the expected dump from the engine's present records. It is called inside the loop,
  // after the writes, because a dump built earlier would miss the changed record.
  const auto dumpOf = [&] {
    QByteArray dump = sim::DumpLead;
    for (const auto& r : engine.Records()) dump += QByteArray::fromStdString(r);
    return dump + '\n';
  };
  const auto rssi = [](int i) { return QByteArray::fromStdString(sim::RssiTexts(false)[static_cast<std::size_t>(i)]); };
  // The cases share one engine and depend on their order: the two CRs bring the second and third
  // text only because C_S comes right before them.
  const struct {
    QByteArray command, reply;  // empty reply: the dump of the records
  } cases[] = {
      {"C_W1312345678\r\n", "="}, {"C_W1312345678\r\n", "="}, {"C_S\r\n", rssi(0)},
      {"\r", rssi(1)},             {"\r", rssi(2)},             {"C_R\r\n", {}},
  };
  for (const auto& c : cases) {
    const QByteArray reply = c.reply.isEmpty() ? dumpOf() : c.reply;
    const QByteArray got = Bytes(Feed(engine, c.command));
    // Ending in the proper reply and being longer than it means that something came in front. The
    // message is in hex because the junk contains NUL bytes.
    QVERIFY2(got.endsWith(reply) && got.size() > reply.size(), got.toHex().constData());
    const QByteArray junk = got.left(got.size() - reply.size());
    QVERIFY(junk.contains('\0'));
    // The junk keeps clear of the bytes that mark an answer or a line end, so a client waiting for
    // "=" or LF is not stopped early by it.
    QVERIFY(!junk.contains('=') && !junk.contains('\r') && !junk.contains('\n'));
  }
}

void TestSim::engineFlood_data() {
  QTest::addColumn<bool>("pacing");
  QTest::newRow("paced") << true;
  QTest::newRow("unpaced") << false;
}

void TestSim::engineFlood() {
  QFETCH(bool, pacing);
  sim::Options o;
  o.Pacing = pacing;
  o.Flood = 5000;
  sim::Engine engine(o);
  const auto out = Feed(engine, "C_W1312345678\r\n");
  // 5000 flood bytes and one "=", which makes index 4999 the last of the flood and 5000 the
  // answer.
  QCOMPARE(static_cast<int>(out.size()), 5001);
  const QByteArray bytes = Bytes(out);
  QVERIFY(!bytes.left(5000).contains('=') && !bytes.left(5000).contains('\n'));
  QCOMPARE(bytes.back(), '=');
  // A burst: every flood byte at the same moment, the "=" after them.
  QCOMPARE(out[4999].Due, out[0].Due);
  QVERIFY(out[5000].Due >= out[4999].Due);
  // Only after the first command.
  QCOMPARE(Bytes(Feed(engine, "C_W1412345678\r\n")), QByteArray("="));
}

void TestSim::engineHangupAfter() {
  sim::Options o = Unpaced();
  o.HangupAfter = 2;
  sim::Engine engine(o);
  // Holds a write and a lone CR. If the CR counted, the limit of two would already be reached at
  // the next check.
  QCOMPARE(Bytes(Feed(engine, "C_W1312345678\r\n\r")), QByteArray("="));
  QVERIFY(!engine.HangupDue());  // a lone CR is no command
  QVERIFY(Feed(engine, "C_W13\r\n").empty());
  QVERIFY(engine.HangupDue());  // a malformed one is
  // After the hang-up falls due, input is dropped altogether: no answer, no stored record and no
  // entry in the command log.
  QVERIFY(Feed(engine, "C_W1400000000\r\n").empty());
  QCOMPARE(engine.Records()[0x14], sim::FactoryEeprom()[0x14]);
  QCOMPARE(ToQt(engine.Commands()), (QStringList{"C_W1312345678", "\r", "C_W13"}));
}

// Shows that the emulator survives clients coming and going: its records, counts and received
// bytes carry on across a close and a reopen of the device.
void TestSim::portRecordWriteAndReopen() {
  sim::Controller controller(Unpaced());
  std::string error;
  QVERIFY2(controller.Start(&error), error.c_str());
  const std::string path = controller.SlavePath();
  QVERIFY(QFileInfo::exists(QString::fromStdString(path)));

  {
    // The program's presence probe: open and close at once.
    PtyClient probe;
    QVERIFY(probe.Open(path));
  }
  // Time for the runner to notice, were the last slave descriptor gone.
  QTest::qSleep(100);
  PtyClient client;
  QVERIFY(client.Open(path));
  // Two separate writes, so the runner may get the C by itself and has to keep it until the rest
  // arrives.
  QVERIFY(client.Write("C"));
  QVERIFY(client.Write("_W1312345678\r\n"));
  QCOMPARE(client.ReadUntil('=', 2s), QByteArray("="));
  QCOMPARE(controller.Eeprom()[0x13], std::string("12345678"));

  client.Close();
  QTest::qSleep(100);
  QVERIFY(client.Open(path));
  QVERIFY(client.Write("C_W14ABCDEF01\r\n"));
  QCOMPARE(client.ReadUntil('=', 2s), QByteArray("="));
  QVERIFY(client.Write("C_BE2C000000000\r\n"));
  QVERIFY(client.Write("C_W13\r\n"));
  // The last two commands bring no answer to wait for, so the test polls until all four are
  // logged. Only then are the checks below stable, since no more input is under way.
  QTRY_COMPARE(controller.Commands().size(), std::size_t(4));

  QCOMPARE(controller.Eeprom()[0x14], std::string("ABCDEF01"));
  QCOMPARE(controller.Registers(40), std::string("E2C000000000"));
  // With RFREQ at zero the output is 0 Hz, although the dividers are still the nominal ones.
  QCOMPARE(controller.OutputHz(40), 0.0);
  QCOMPARE(controller.AckCount(), 2);
  QCOMPARE(controller.MalformedCount(), 1);
  // The log is one stream over both sessions, with the C sent on its own joined to the rest of its
  // command.
  QCOMPARE(controller.Received(), std::string("C_W1312345678\r\nC_W14ABCDEF01\r\nC_BE2C000000000\r\nC_W13\r\n"));
  QVERIFY(!controller.HungUp());
}

void TestSim::portPacedReply_data() {
  QTest::addColumn<bool>("pacing");
  QTest::newRow("paced") << true;
  QTest::newRow("unpaced") << false;
}

void TestSim::portPacedReply() {
  QFETCH(bool, pacing);
  sim::Options o;
  o.Pacing = pacing;
  sim::Controller controller(o);
  QVERIFY(controller.Start(nullptr));
  PtyClient client;
  QVERIFY(client.Open(controller.SlavePath()));
  // Taken before the write, so `total` can only come out too long, never too short, which the
  // lower bound below depends on.
  const auto sent = std::chrono::steady_clock::now();
  QVERIFY(client.Write("C_R\r\n"));
  const QByteArray reply = client.ReadUntil('\n', 5s);
  QCOMPARE(reply.size(), 1283);

  const double total = std::chrono::duration<double>(client.Last - sent).count();
  const double span = std::chrono::duration<double>(client.Last - client.First).count();
  qInfo("C_R reply: %.4f s from command to last byte, %.4f s first to last, %d reads", total, span,
        client.Reads);
  if (pacing) {
    // Never faster than the line; a loaded machine may make it later.
    QVERIFY(total >= 1283 * std::chrono::duration<double>(ByteTime).count());
    // The first check would also pass if the whole dump came late in one lump; this one requires
    // the bytes to be spread out over more than a second.
    QVERIFY(span > 1.0);
  } else {
    // All at once, not byte by byte as the line would carry it.
    QVERIFY2(client.Reads < 100, qPrintable(QString::number(client.Reads)));
  }
}

void TestSim::portHangUp_data() {
  QTest::addColumn<int>("hangupAfter");
  QTest::newRow("after 2 commands") << 2;
  // 0 sets no limit on commands, so in this row the test calls HangUp() itself.
  QTest::newRow("HangUp()") << 0;
}

void TestSim::portHangUp() {
  QFETCH(int, hangupAfter);
  sim::Options o = Unpaced();
  o.HangupAfter = hangupAfter;
  sim::Controller controller(o);
  // Atomic, so that the callback may run on another thread than the one that checks the flag.
  std::atomic<bool> toldHangUp{false};
  controller.OnHangUp = [&] { toldHangUp = true; };
  QVERIFY(controller.Start(nullptr));
  PtyClient client;
  QVERIFY(client.Open(controller.SlavePath()));
  QVERIFY(client.Write("C_W1312345678\r\n"));
  QCOMPARE(client.ReadUntil('=', 2s), QByteArray("="));
  QVERIFY(!client.SeesHangUp(100ms));

  if (hangupAfter > 0) {
    // The last command is still answered before the line goes dead.
    QVERIFY(client.Write("C_W1400000001\r\n"));
    QCOMPARE(client.ReadUntil('=', 2s), QByteArray("="));
  } else {
    controller.HangUp();
  }
  QVERIFY(client.SeesHangUp(2s));
  QVERIFY(!client.Write("C_W1500000002\r\n"));
  // The client can notice the dead line before the controller reports it, hence the polling. The
  // next check does not poll: the callback must have run by the time HungUp() is true.
  QTRY_VERIFY(controller.HungUp());
  QVERIFY(toldHangUp);
  controller.Stop();
  // The write after the hang-up must not have reached the records.
  QCOMPARE(controller.Eeprom()[0x15], sim::FactoryEeprom()[0x15]);
}

void TestSim::portEepromFile() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString file = dir.filePath("eeprom.txt");
  sim::Options o = Unpaced();
  o.EepromFile = file.toStdString();

  {
    // The scope ends this controller before the next one opens the same file.
    sim::Controller controller(o);
    QVERIFY(controller.Start(nullptr));
    // A missing file starts from the defaults and is created.
    QFile f(file);
    // Read straight after Start with no waiting, so the file has to be complete when Start
    // returns.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll().toStdString(), sim::FormatEepromFile(sim::FactoryEeprom()));
    f.close();

    PtyClient client;
    QVERIFY(client.Open(controller.SlavePath()));
    QVERIFY(client.Write("C_W9F12345678\r\n"));
    QCOMPARE(client.ReadUntil('=', 2s), QByteArray("="));
    // Saved after the change, not only at the end.
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    // 160 lines of 14 bytes: "9FH", a space, eight digits, CR and LF.
    QCOMPARE(saved.size(), 2240);
    QVERIFY(saved.endsWith("9FH 12345678\r\n"));
    f.close();
    // A change made from the host's side must reach the file just like one from the line; the next
    // controller checks that it did.
    controller.SetEeprom(0x00, "0000ABCD");
  }

  sim::Controller again(o);
  QVERIFY(again.Start(nullptr));
  QCOMPARE(again.Eeprom()[0x9F], std::string("12345678"));
  QCOMPARE(again.Eeprom()[0x00], std::string("0000ABCD"));
  QCOMPARE(again.Eeprom()[0x22], std::string("E8BFA7D5"));
  // Stopped before the file is overwritten below, so that this controller is no longer at work on
  // it.
  again.Stop();

  QFile broken(file);
  QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
  broken.write("00H FFFFFFFF\r\n01H FFFF\r\n");
  broken.close();
  sim::Controller refused(o);
  std::string error;
  QVERIFY(!refused.Start(&error));
  QVERIFY2(QString::fromStdString(error).contains("line 2"), error.c_str());
}

void TestSim::programTalksAndStops_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGTERM") << int(SIGTERM);
  QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSim::programTalksAndStops() {
  QFETCH(int, signal);
  QProcess p;
  const std::string path = StartAndReadPath(p, {"--no-pacing"});
  QVERIFY2(path.rfind("/dev/", 0) == 0, path.c_str());
  QVERIFY(QFileInfo::exists(QString::fromStdString(path)));

  PtyClient client;
  QVERIFY(client.Open(path));
  QVERIFY(client.Write("C_CE3C2D9593B20\r\n"));
  QStringList seen;
  QVERIFY(WaitForLine(p, "29 MHz set: 29.600000 MHz", &seen));
  // The program prints the command before the frequency that results from it, so the command is
  // the first line seen after the path.
  QVERIFY2(seen.size() >= 2 && seen[0].contains("C_CE3C2D9593B20"), qPrintable(seen.join('|')));
  QVERIFY(client.Write("C_W1312345678\r\n"));
  QCOMPARE(client.ReadUntil('=', 2s), QByteArray("="));
  // The earlier wait consumed output only up to the frequency line, so this search goes on from
  // there.
  QVERIFY(WaitForLine(p, "C_W1312345678"));

  ::kill(static_cast<pid_t>(p.processId()), signal);
  QVERIFY(p.waitForFinished(5000));
  // A process killed by an unhandled signal would be reported as CrashExit. NormalExit with code 0
  // shows that the program caught the signal and shut down in order.
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QCOMPARE(p.exitCode(), 0);
}

void TestSim::programEepromFileAndPpm() {
  QTemporaryDir dir;
  const QString file = dir.filePath("eep.txt");
  // Both runs use the same arguments, so the second one loads the file that the first left behind.
  const QStringList args = {"--no-pacing", "--ppm", "100", "--eeprom", file};
  {
    QProcess p;
    PtyClient client;
    QVERIFY(client.Open(StartAndReadPath(p, args)));
    QVERIFY(client.Write("C_BE2C2E8BFA7D5\r\n"));
    QVERIFY(WaitForLine(p, "40 MHz set: 40.304030 MHz"));
    QVERIFY(client.Write("C_W4212345678\r\n"));
    QCOMPARE(client.ReadUntil('=', 2s), QByteArray("="));
    // Sends SIGTERM. Waiting for the exit matters here, as the second run must not start while the
    // first still has the file.
    p.terminate();
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
  }
  QProcess p;
  PtyClient client;
  QVERIFY(client.Open(StartAndReadPath(p, args)));
  QVERIFY(client.Write("C_R\r\n"));
  const QByteArray dump = client.ReadUntil('\n', 3s);
  QCOMPARE(dump.size(), 1283);
  QCOMPARE(dump.mid(2 + 8 * 0x42, 8), QByteArray("12345678"));
  p.terminate();
  QVERIFY(p.waitForFinished(5000));
}

void TestSim::programHangupAfterExits() {
  QProcess p;
  PtyClient client;
  QVERIFY(client.Open(StartAndReadPath(p, {"--no-pacing", "--hangup-after", "1"})));
  QVERIFY(client.Write("C_W1312345678\r\n"));
  QCOMPARE(client.ReadUntil('=', 2s), QByteArray("="));
  QVERIFY(client.SeesHangUp(2s));
  // No signal is sent: the program must end by itself, with code 0, once the line has hung up.
  QVERIFY(p.waitForFinished(5000));
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QCOMPARE(p.exitCode(), 0);
}

void TestSim::engineStuckRecord() {
  sim::Options o = Unpaced();
  o.StuckAddress = 0x22;
  // Differs from the factory value E8BFA7D5 only in the last digit, so the checks can tell a stuck
  // record from one that was just never written.
  o.StuckValue = "E8BFA7D6";
  sim::Engine engine(o);
  // Untouched until written: a dump before the write shows the old value.
  QCOMPARE(engine.Records()[0x22], std::string("E8BFA7D5"));
  // All three writes are acknowledged, the ones to the stuck address too. Only reading the record
  // back reveals that the value did not take.
  QCOMPARE(Bytes(Feed(engine, "C_W2212345678\r\nC_W2312345678\r\nC_W22FFFFFFFF\r\n")), QByteArray("==="));
  QCOMPARE(engine.Records()[0x22], std::string("E8BFA7D6"));
  QCOMPARE(engine.Records()[0x23], std::string("12345678"));
  const std::vector<std::string> lines = engine.TakeLines();
  // The log line of the first write names the value that was really kept.
  QVERIFY(QString::fromStdString(lines.at(0)).endsWith("(stuck at E8BFA7D6)"));
  QCOMPARE(engine.AckCount(), 3);
  QCOMPARE(engine.MalformedCount(), 0);
}

void TestSim::programStuckSwitch_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<bool>("accepted");
  // Both accepted rows use address 9F and the same value, so one set of checks serves both; the
  // lower-case one must appear in the dump in upper case.
  QTest::newRow("upper") << "9F=E8BFA7D6" << true;
  QTest::newRow("lower") << "9f=e8bfa7d6" << true;
  QTest::newRow("address A0") << "A0=E8BFA7D6" << false;
  QTest::newRow("7 digits") << "22=E8BFA7D" << false;
  QTest::newRow("non-hex") << "22=E8BFA7DG" << false;
  QTest::newRow("no =") << "22:E8BFA7D6" << false;
  QTest::newRow("one address digit") << "2=E8BFA7D6" << false;
}

void TestSim::programStuckSwitch() {
  QFETCH(QString, value);
  QFETCH(bool, accepted);
  QProcess p;
  // A refused switch ends the program at once with exit code 2 and a message, so there is no
  // device path to read.
  if (!accepted) {
    p.start(RADIO_SIM_PATH, {"--stuck", value});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("--stuck needs ADDRESS=VALUE"));
    return;
  }
  PtyClient client;
  QVERIFY(client.Open(StartAndReadPath(p, {"--no-pacing", "--stuck", value})));
  QVERIFY(client.Write("C_W9F12345678\r\n"));
  // Waiting for the "=" keeps it out of the dump, whose size and offsets are checked below.
  QCOMPARE(client.ReadUntil('=', 2s), QByteArray("="));
  QVERIFY(client.Write("C_R\r\n"));
  const QByteArray dump = client.ReadUntil('\n', 3s);
  QCOMPARE(dump.size(), 1283);
  QCOMPARE(dump.mid(2 + 8 * 0x9F, 8), QByteArray("E8BFA7D6"));
  p.terminate();
  QVERIFY(p.waitForFinished(5000));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included at the end because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
