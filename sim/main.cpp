// radio-sim: the radio's controller on a pseudo-terminal. The first line of
// standard output is the device to open (with --counter the second is the
// counter's path, or its TCP or VXI-11 address); then one line per command and a
// counter readout after each oscillator command.

#include "sim/Controller.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Printed whole by --help on standard output and after every bad command line on standard error.
// The parser does not read it: a switch added to ParseArgs needs its lines here by hand, and a
// changed default or limit its number.
constexpr const char* Usage =
    "usage: radio-sim [switches]\n"
    "Emulates the radio's controller on a pseudo-terminal; prints the device\n"
    "path first, then each command received and what it answered.\n"
    "\n"
    "  --ppm X            crystal offset in ppm from 114.285 MHz (default 0)\n"
    "  --warmup PPM[,S]   the crystal starts PPM away from its --ppm offset and\n"
    "                     approaches it exponentially, time constant S seconds\n"
    "                     (default 60), counted from the start\n"
    "  --crystal-jump N,PPM\n"
    "                     the crystal jumps PPM ppm further off as the N-th\n"
    "                     oscillator command (\"C_B\" or \"C_C\") takes effect, and\n"
    "                     stays there: a radio that moves after its correction\n"
    "                     (N 2: under the 40 MHz set's check reading)\n"
    "  --no-pacing        send replies at once instead of at 9600 baud\n"
    "  --eeprom FILE      load the EEPROM from FILE (dump format) and save it\n"
    "                     after every change; a missing FILE is created\n"
    "  --silent           never acknowledge a record with \"=\"\n"
    "  --ack-delay MS     acknowledge MS milliseconds late\n"
    "  --drop-ack N       lose every N-th \"=\"\n"
    "  --junk             junk and NUL bytes before every reply\n"
    "  --flood N          N junk bytes at once after the first command\n"
    "  --short-dump N     answer the EEPROM read with only N records\n"
    "  --hangup-after N   hang up after N commands (the last one still\n"
    "                     answered), then exit\n"
    "  --long-rssi        a first RSSI text of 60 characters\n"
    "  --received FILE    on exit, write every byte received to FILE, as it came\n"
    "  --stuck AA=VVVVVVVV\n"
    "                     record AA (hex) stores VVVVVVVV whatever is\n"
    "                     written to it, and still answers \"=\"\n"
    "  --help             this text\n"
    "\n"
    "Ends on SIGINT or SIGTERM.\n";

// Kept apart from Usage but always printed right after it, so its leading empty line separates the
// two. The switches named here are parsed by CounterSwitch, not by ParseArgs itself.
constexpr const char* CounterUsage =
    "\n"
    "A frequency counter on the radio's output (the set last programmed), on a\n"
    "second pseudo-terminal whose path is the second line printed:\n"
    "  --counter            answers \"READ?\" LF one gate later, in SCPI form\n"
    "  --counter-stream     prints a line per gate instead, with its unit\n"
    "  --counter-gate S     gate time in seconds (default 1)\n"
    "  --counter-noise HZ   reading noise, standard deviation in Hz\n"
    "  --counter-silent     never answers or prints\n"
    "  --counter-garbage    lines without a number\n"
    "  --counter-wrong-unit reads the period in seconds, as if left in period mode\n"
    "  --counter-vxi11-end lf|cr|none\n"
    "                       what a VXI-11 reply ends with besides END (default lf)\n"
    "  --counter-vxi11-fault locked|timeout|io\n"
    "                       VXI-11 errors: every call locked by another link (11),\n"
    "                       every read timed out after 0.1 s with the reply still\n"
    "                       to come (15), the first read an I/O error (17)\n"
    "  --counter-vxi11-fragments N\n"
    "                       every VXI-11 reply in record fragments of N bytes\n"
    "  --counter-identity TEXT\n"
    "                       answers \"*IDN?\" with TEXT instead of its own\n"
    "  --counter-tcp [HOST:]PORT\n"
    "                       serves the counter on TCP instead (loopback unless HOST\n"
    "                       is given; one client at a time, the next replacing it);\n"
    "                       PORT 0 takes a free port; the second line printed is the\n"
    "                       program's address, TCPIP0::127.0.0.1::PORT::SOCKET\n"
    "  --counter-vxi11      serves the counter as a VXI-11 instrument instead, device\n"
    "                       inst0 on the loopback, registered with the portmapper\n"
    "                       (rpcbind must run); the second line printed is\n"
    "                       TCPIP0::127.0.0.1::inst0::INSTR\n"
    "It answers \"*IDN?\" in either kind, one message at a time: every query is\n"
    "answered in the order received, a reading one gate after it is taken up.\n"
    "Every --counter-... switch implies --counter.\n";

// One of the --counter switches, each implying --counter: nullptr when
// taken, else what is wrong with it. Defined after ParseArgs.
template <typename NeedValue>
const char* CounterSwitch(std::string_view arg, NeedValue needValue, sim::CounterOptions& c);

// Text and line end go out in one fputs, so a line from the controller's callback cannot land
// between another line and its end. The flush matters when standard output is a pipe: a reader
// waits there for the device path, and the buffer would hold it back.
void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Takes the whole text or nothing: "12x" stops at the x and is refused, as are an empty text, a
// leading plus or space, and a number too large for int. The bounds are inclusive. On failure
// value keeps what it had.
bool ParseInt(std::string_view text, int min, int max, int& value) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  value = v;
  return true;
}

// As strict as ParseInt about leftovers, but without bounds. The decimal sign is a point in any
// locale. from_chars also takes "inf" and "nan", which is why callers with a range test it in a
// form that NaN fails.
bool ParseDouble(std::string_view text, double& value) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = v;
  return true;
}

// "22=E8BFA7D6": a record address 00..9F and the 8 hex digits it keeps.
bool ParseStuck(std::string_view text, sim::Options& o) {
  const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // The length is tested first, since text[2] and the ranges after it exist only in a text of 11
  // characters: 2 for the address, 1 for "=", 8 for the value.
  if (text.size() != 2 + 1 + 8 || text[2] != '=' ||
      !std::all_of(text.begin(), text.begin() + 2, isHex) ||
      !std::all_of(text.begin() + 3, text.end(), isHex))
    return false;
  // Both digits are known to be hex here, so the conversion cannot fail: "22" gives 34. "9F" gives
  // 159, the last address the switch's message allows; "A0" would be 160.
  int address = 0;
  std::from_chars(text.data(), text.data() + 2, address, 16);
  if (address >= sim::RecordCount) return false;
  o.StuckAddress = address;
  // Cleared because the digits are appended one by one: a second --stuck replaces the first value
  // instead of lengthening it. They are stored in upper case, so e8bfa7d6 and E8BFA7D6 mean the
  // same record.
  o.StuckValue.clear();
  for (char c : text.substr(3))
    o.StuckValue += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return true;
}

// "5025", "0.0.0.0:5025", "[::1]:0".
bool ParseTcp(std::string_view text, sim::CounterOptions& c) {
  std::string_view port = text;
  // Split at the last colon, since an IPv6 host has colons of its own: "[::1]:0" becomes host
  // "[::1]", then "::1" without its brackets, and port "0". Without any colon the whole text is
  // the port and TcpHost keeps its default.
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    // A colon promises a host, so ":5025" and "[]:5025" are refused rather than taken as the
    // default host.
    if (host.empty()) return false;
    c.TcpHost = std::string(host);
  }
  if (!ParseInt(port, 0, 65535, c.TcpPort)) return false;
  c.Tcp = true;
  return true;
}

// "0.3" or "0.3,15": the warm-up's offset in ppm and its time constant.
bool ParseWarmup(std::string_view text, sim::Options& o) {
  const std::size_t comma = text.find(',');
  // The time constant starts from the option's present value, so "0.3" alone leaves it as it was.
  // Both numbers are read into locals and stored only once both are good.
  double ppm = 0, seconds = o.WarmupSeconds;
  // Without a comma substr(0, npos) is the whole text. The range is written as a negated "within"
  // because every comparison with NaN is false: "nan" fails here, where a plain "greater than
  // 2000" would let it pass.
  if (!ParseDouble(text.substr(0, comma), ppm) || !(std::fabs(ppm) <= 2000)) return false;
  if (comma != std::string_view::npos &&
      (!ParseDouble(text.substr(comma + 1), seconds) || !(seconds > 0 && seconds <= 86400)))
    return false;
  o.WarmupPpm = ppm;
  o.WarmupSeconds = seconds;
  return true;
}

// "2,3": the oscillator command from which the crystal is 3 ppm further off.
bool ParseJump(std::string_view text, sim::Options& o) {
  const std::size_t comma = text.find(',');
  int after = 0;
  double ppm = 0;
  // Both parts are required, so a text without a comma is refused before substr could take the
  // whole of it for the count. The jump may be negative, down to -2000 ppm; the command count
  // starts at 1.
  if (comma == std::string_view::npos || !ParseInt(text.substr(0, comma), 1, 1'000'000, after) ||
      !ParseDouble(text.substr(comma + 1), ppm) || !(std::fabs(ppm) <= 2000))
    return false;
  o.JumpAfter = after;
  o.JumpPpm = ppm;
  return true;
}

// 0: run; 1: --help given; 2: bad command line (message printed).
// Where --received writes the bytes; not an emulator behaviour, so not an Option.
std::string receivedFile;

// Reads the switches from left to right into o and stops at the first bad one. A switch given
// twice keeps its last value. The result is 0 to run, 1 after --help, 2 after a bad command line.
int ParseArgs(int argc, char** argv, sim::Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i on, so the loop does not read the value as a switch of its own. Whatever follows is
    // the value: in "--ppm --junk" the word --junk is taken for the number and refused. Null at
    // the end of the line.
    const auto needValue = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // Every refusal goes through here, so each names the switch first and ends with the full
    // usage. arg is a string_view, hence the printed length.
    const auto bad = [&](const char* what) {
      std::fprintf(stderr, "radio-sim: %.*s %s\n%s%s", static_cast<int>(arg.size()), arg.data(),
                   what, Usage, CounterUsage);
      return 2;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage, stdout);
      std::fputs(CounterUsage, stdout);
      return 1;
    } else if (arg == "--counter" || arg.substr(0, 10) == "--counter-") {
      // Gets here for "--counter" itself and for anything that begins with the ten characters
      // "--counter-". A word such as "--counters" goes down the chain below and ends as no switch.
      // CounterSwitch returns only the reason; bad puts the switch's name before it.
      if (const char* what = CounterSwitch(arg, needValue, o.Counter)) return bad(what);
    } else if (arg == "--no-pacing") {
      o.Pacing = false;
    } else if (arg == "--silent") {
      o.Silent = true;
    } else if (arg == "--junk") {
      o.Junk = true;
    } else if (arg == "--long-rssi") {
      o.LongFirstText = true;
    } else if (arg == "--ppm") {
      const char* v = needValue();
      if (!v || !ParseDouble(v, o.Ppm)) return bad("needs a number");
    } else if (arg == "--warmup") {
      const char* v = needValue();
      if (!v || !ParseWarmup(v, o)) return bad("needs PPM or PPM,SECONDS (seconds above 0)");
    } else if (arg == "--crystal-jump") {
      const char* v = needValue();
      if (!v || !ParseJump(v, o)) return bad("needs N,PPM (N 1 or more, PPM -2000 to 2000)");
    } else if (arg == "--eeprom") {
      const char* v = needValue();
      if (!v || !*v) return bad("needs a file name");
      o.EepromFile = v;
    } else if (arg == "--ack-delay") {
      const char* v = needValue();
      if (!v || !ParseInt(v, 0, 3'600'000, o.AckDelayMs))
        return bad("needs milliseconds (0 or more)");
    } else if (arg == "--drop-ack") {
      const char* v = needValue();
      if (!v || !ParseInt(v, 1, 1'000'000, o.DropAck)) return bad("needs a count of 1 or more");
    } else if (arg == "--flood") {
      const char* v = needValue();
      if (!v || !ParseInt(v, 0, 1'000'000, o.Flood)) return bad("needs a byte count up to 1000000");
    } else if (arg == "--short-dump") {
      const char* v = needValue();
      if (!v || !ParseInt(v, 0, sim::RecordCount, o.ShortDump))
        return bad("needs a record count 0 to 160");
    } else if (arg == "--received") {
      const char* v = needValue();
      if (!v || !*v) return bad("needs a file name");
      receivedFile = v;
    } else if (arg == "--hangup-after") {
      const char* v = needValue();
      if (!v || !ParseInt(v, 1, 1'000'000'000, o.HangupAfter))
        return bad("needs a count of 1 or more");
    } else if (arg == "--stuck") {
      const char* v = needValue();
      if (!v || !ParseStuck(v, o))
        return bad("needs ADDRESS=VALUE, 2 hex digits 00 to 9F and 8 hex digits");
    } else {
      return bad("is not a switch");
    }
  }
  return 0;
}

// A template because needValue is a lambda of ParseArgs, whose type has no name to write here. The
// reasons returned are string literals, so the pointer stays good after the return.
template <typename NeedValue>
const char* CounterSwitch(std::string_view arg, NeedValue needValue, sim::CounterOptions& c) {
  c.Enabled = true;
  if (arg == "--counter-stream") {
    c.Stream = true;
  } else if (arg == "--counter-silent") {
    c.Silent = true;
  } else if (arg == "--counter-garbage") {
    c.Garbage = true;
  } else if (arg == "--counter-wrong-unit") {
    c.WrongUnit = true;
  } else if (arg == "--counter-gate") {
    const char* v = needValue();
    if (!v || !ParseDouble(v, c.GateS) || !(c.GateS >= 0.01 && c.GateS <= 100))
      return "needs seconds, 0.01 to 100";
  } else if (arg == "--counter-vxi11") {
    c.Vxi11 = true;
  } else if (arg == "--counter-vxi11-end") {
    const char* v = needValue();
    // A missing value becomes an empty text, which matches none of the words and so ends in the
    // same message as a wrong one.
    const std::string_view end = v ? v : "";
    if (end == "lf") c.Vxi11End = "\n";
    else if (end == "cr") c.Vxi11End = "\r";
    else if (end == "none") c.Vxi11End.clear();
    else return "needs lf, cr or none";
  } else if (arg == "--counter-vxi11-fault") {
    const char* v = needValue();
    const std::string_view fault = v ? v : "";
    using Fault = sim::CounterOptions::Vxi11Fault;
    if (fault == "locked") c.Vxi11Faults = Fault::Locked;
    else if (fault == "timeout") c.Vxi11Faults = Fault::Timeout;
    else if (fault == "io") c.Vxi11Faults = Fault::IoError;
    else return "needs locked, timeout or io";
  } else if (arg == "--counter-vxi11-fragments") {
    const char* v = needValue();
    if (!v || !ParseInt(v, 1, 1 << 20, c.Vxi11Fragments)) return "needs bytes, 1 to 1048576";
  } else if (arg == "--counter-identity") {
    const char* v = needValue();
    // The order matters: null and empty are ruled out before strlen and strpbrk read the text. CR
    // and LF are refused because the identity is answered as one line.
    if (!v || !*v || std::strlen(v) > 1000 || std::strpbrk(v, "\r\n")) return "needs a line of text";
    c.IdentityText = v;
  } else if (arg == "--counter-tcp") {
    const char* v = needValue();
    if (!v || !ParseTcp(v, c)) return "needs [HOST:]PORT, PORT 0 to 65535";
  } else if (arg == "--counter-noise") {
    const char* v = needValue();
    if (!v || !ParseDouble(v, c.NoiseHz) || !(c.NoiseHz >= 0 && c.NoiseHz <= 1e6))
      return "needs hertz, 0 to 1000000";
  } else if (arg != "--counter") {
    return "is not a switch";
  }
  return nullptr;
}

}  // namespace

// Order counts here: the stop signals are blocked before the controller starts, the paths are
// printed once it runs, and the received bytes are fetched after Stop. Exit status 0 is a normal
// end or --help, 2 a bad command line, 1 any failure after that.
int main(int argc, char** argv) {
  sim::Options options;
  if (const int parsed = ParseArgs(argc, argv, options); parsed != 0) return parsed == 1 ? 0 : 2;

  // A reader of our output that goes away must not kill us mid-save.
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked before the runner starts, so only signalfd sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A closed terminal ends the run the same orderly way as SIGINT and SIGTERM, with the --received
  // file still written.
  sigaddset(&stopSignals, SIGHUP);
  // Threads started later inherit this mask. Blocked after Start instead, a signal could be
  // delivered to a thread that does not block it and end the process at once.
  if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return 1;
  // The descriptor turns readable when one of the blocked signals is pending, so one poll can wait
  // for a signal and a hang-up alike.
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  int hangUpPipe[2];
  // If signalfd fails, pipe2 is not called, so errno still belongs to the call that failed.
  if (signalFd < 0 || ::pipe2(hangUpPipe, O_CLOEXEC) < 0) {
    std::fprintf(stderr, "radio-sim: %s\n", std::strerror(errno));
    return 1;
  }

  sim::Controller controller(options);
  controller.OnLine = PrintLine;
  // Only wakes the poll below: main itself then calls Stop, outside the callback. The write end is
  // captured by value, and the one byte is never read, as the process ends after it.
  controller.OnHangUp = [fd = hangUpPipe[1]] {
    const char c = 'h';
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
  };
  std::string error;
  if (!controller.Start(&error)) {
    std::fprintf(stderr, "radio-sim: %s\n", error.c_str());
    return 1;
  }
  PrintLine(controller.SlavePath());
  if (options.Counter.Enabled) PrintLine(controller.CounterPath());

  pollfd fds[2] = {{signalFd, POLLIN, 0}, {hangUpPipe[0], POLLIN, 0}};
  // Waits without a time limit for a stop signal or the hang-up byte; only an interrupted poll is
  // repeated.
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  if (fds[1].revents & POLLIN) PrintLine("line hung up, exiting");
  controller.Stop();
  if (!receivedFile.empty()) {
    const std::string bytes = controller.Received();
    FILE* out = std::fopen(receivedFile.c_str(), "wb");
    // fclose is part of the test because the last bytes may leave the buffer only then, and a full
    // disk would show up there. With nothing received the sizes are both 0 and an empty file is
    // written.
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "radio-sim: cannot write %s\n", receivedFile.c_str());
      return 1;
    }
  }
  return 0;
}
