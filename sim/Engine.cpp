/*
 * Simulates the radio's serial interface: received bytes become command lines, each is run against
 * an EEPROM image and two oscillator register sets, and replies leave as bytes with due times.
 * Feed hands each byte to Take, which tells dialogue, lone CR and command line apart; Execute runs
 * a whole line and logs the exchange. Oscillator commands also enter a log of output changes, from
 * which the mean frequency over a time span is integrated, with a crystal that may drift or jump.
 * Options inject faults such as lost acknowledgements, junk bytes or a hang-up. The times passed
 * in must not run backwards, since the log is searched in order.
 */
#include "sim/Engine.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

// Longest command line kept; anything longer is malformed anyway, and a
// client streaming bytes without LF must not grow memory without bound.
constexpr std::size_t MaxLine = 256;

// "C_B"/"C_C" + 12 hex, "C_W" + 2 hex address + 8 hex value.
constexpr std::size_t OscCommandLength = 3 + 12;
constexpr std::size_t WriteCommandLength = 3 + 2 + 8;
constexpr int LastAddress = RecordCount - 1;

// Si57x registers 7 to 12 as the 12 hex characters carry them, register 7
// first, read as one 48-bit number:
//   reg 7    [7:5] HS_DIV code       [4:0] N1 code bits 6..2
//   reg 8    [7:6] N1 code bits 1..0 [5:0] RFREQ bits 37..32
//   reg 9-12                          RFREQ bits 31..0
// RFREQ is unsigned fixed point with 28 fractional bits.
constexpr int HsDivShift = 45;
// For example "01C2B0000000" has HS_DIV code 0, which divides by 4, N1 code 7, which divides by 8,
// and RFREQ 0x2B0000000, which is 43.0.
constexpr std::uint64_t HsDivMask = 0x7;
constexpr int N1Shift = 38;
constexpr std::uint64_t N1Mask = 0x7F;
constexpr std::uint64_t RfreqMask = (std::uint64_t{1} << 38) - 1;
constexpr int RfreqFractionBits = 28;
// 0 marks the codes the part does not accept.
constexpr int HsDivByCode[8] = {4, 5, 6, 7, 0, 9, 0, 11};

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool AllUpperHex(std::string_view s) { return std::all_of(s.begin(), s.end(), IsUpperHex); }

// Expects digits already checked by AllUpperHex; other characters would give a meaningless number.
// Up to 16 digits fit.
std::uint64_t HexValue(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) v = v * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  return v;
}

// Junk never holds "=", CR or LF, so it cannot pass for an acknowledgement
// or end a text; it does hold NUL and bytes outside ASCII.
constexpr unsigned char JunkPool[] = {0x00, 0x01, 0x1B, 0x7F, 0x80, 0xFF, '?', '*', '~', 'x', ' ', 0x00};

}  // namespace

// Built on the first call and shared from then on. Each engine works on its own copy, so its
// writes do not reach this one.
const Eeprom& FactoryEeprom() {
  static const Eeprom records = [] {
    Eeprom r;
    // Addresses not listed below keep this value.
    r.fill("FFFFFFFF");
    static const std::pair<int, const char*> factory[] = {
        {0x09, "015F0A00"}, {0x0A, "01873C00"}, {0x0B, "00FFFFFF"}, {0x13, "002F4F21"},
        {0x14, "0017A790"}, {0x15, "0004BB1D"}, {0x16, "003F142C"}, {0x17, "001F8A16"},
        {0x18, "00064ED1"}, {0x19, "0276C9B7"}, {0x1A, "DDA91C1F"}, {0x1B, "EA98BF1E"},
        {0x1C, "CA9080D8"}, {0x1D, "DBD004D7"}, {0x20, "180A00FF"}, {0x21, "0258FFFF"},
        {0x22, "E8BFA7D5"}, {0x23, "D9593B20"}, {0x28, "1B0A07FF"}, {0x29, "0294FFFF"},
        {0x2A, "E9DB829A"}, {0x2B, "DAD3B427"}, {0x30, "180A00FF"}, {0x31, "0000FFFF"},
        {0x32, "DDA91C1F"}, {0x33, "CA9080D8"}, {0x38, "580A00FF"}, {0x39, "02BCFFFF"},
        {0x3A, "EA98BF1E"}, {0x3B, "DBD004D7"}, {0x40, "180A00FF"}, {0x41, "015EFFFF"},
        {0x42, "E420ED9E"}, {0x43, "D33042D7"}, {0x48, "1B0A07FF"}, {0x49, "015EFFFF"},
        {0x4A, "E420ED9E"}, {0x4B, "D33042D7"},
    };
    for (const auto& [address, value] : factory) r[static_cast<std::size_t>(address)] = value;
    return r;
  }();
  return records;
}

// Entry 0 answers "C_S", entries 1 and 2 the two CRs that follow it.
const std::array<std::string, 3>& RssiTexts(bool longFirstText) {
  // The program shows the first text from its second character, at most 40
  // of them: the "#" is the lead it drops. The long form is 60 characters.
  static const std::array<std::string, 3> normal = {
      "#RSSI 1/3: set generator to -110 dBm\n",
      "RSSI 2/3: set generator to -50 dBm\n",
      "RSSI 3/3: calibration stored\n",
  };
  // Has to come after the normal texts, since it copies two of them while being initialised.
  static const std::array<std::string, 3> longFirst = {
      "#RSSI 1/3: connect the signal generator, set it to -110 dBm\n",
      normal[1],
      normal[2],
  };
  return longFirstText ? longFirst : normal;
}

// Output is crystal times RFREQ over the product of the dividers: with a 100 MHz crystal,
// "01C2B0000000" gives 100 * 43 / (4 * 8) = 134.375 MHz. Wrong length, a digit that is not
// upper-case hex or a divider the part lacks gives 0, which CounterLine shows as "off".
double RegisterOutputHz(std::string_view registers, double xtalHz) {
  if (registers.size() != 12 || !AllUpperHex(registers)) return 0.0;
  const std::uint64_t v = HexValue(registers);
  const int hsDiv = HsDivByCode[(v >> HsDivShift) & HsDivMask];
  // The code is the divider less one, so code 0 divides by 1 and code 7 by 8.
  const int n1 = static_cast<int>((v >> N1Shift) & N1Mask) + 1;
  // N1 may be 1 or any even number up to 128.
  if (hsDiv == 0 || (n1 != 1 && n1 % 2 != 0)) return 0.0;
  const long double rfreq =
      static_cast<long double>(v & RfreqMask) / static_cast<long double>(std::uint64_t{1} << RfreqFractionBits);
  return static_cast<double>(static_cast<long double>(xtalHz) * rfreq / (hsDiv * n1));
}

std::string CounterLine(int set, double hz) {
  std::string line = std::to_string(set) + " MHz set: ";
  if (hz <= 0.0) return line + "off";
  char buf[64];
  // to_chars: a locale with a decimal comma must not change the readout.
  auto res = std::to_chars(buf, buf + sizeof buf, hz / 1e6, std::chars_format::fixed, 6);
  return line + std::string(buf, res.ptr) + " MHz";
}

std::string Printable(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "\"";
  for (char ch : bytes) {
    // Unsigned, because a byte such as 0xFF could otherwise be negative and index outside digits;
    // as it is, 0xFF prints as \xFF.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\r': s += "\\r"; break;
      case '\n': s += "\\n"; break;
      case '\0': s += "\\0"; break;
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          s += ch;
        } else {
          s += "\\x";
          s += digits[c >> 4];
          s += digits[c & 0xF];
        }
    }
  }
  return s + "\"";
}

// The crystal is computed from the member options_, since the parameter has been moved from. Until
// the first oscillator command the output counts as that of Nominal40.
Engine::Engine(Options options)
    : options_(std::move(options)),
      xtalHz_(NominalXtalHz * (1.0 + options_.Ppm / 1e6)),
      records_(FactoryEeprom()),
      outputBeforeLog_(RegisterOutputHz(Nominal40, xtalHz_)) {}

// The whole block is kept in received_, but a hang-up reached in the middle leaves the rest of it
// unprocessed.
std::vector<OutByte> Engine::Feed(std::string_view bytes, TimePoint now) {
  std::vector<OutByte> out;
  received_.append(bytes);
  for (char c : bytes) {
    if (HangupDue()) break;
    Take(c, now, out);
  }
  return out;
}

std::vector<std::string> Engine::TakeLines() { return std::exchange(lines_, {}); }

// Checks the length but not that the characters are hex. Both checks come before any change, and
// eepromVersion_ rises even when the new value equals the old.
void Engine::SetRecord(int address, std::string value) {
  if (address < 0 || address > LastAddress) throw std::out_of_range("EEPROM address out of range");
  if (value.size() != 8) throw std::invalid_argument("EEPROM record must be 8 characters");
  records_[static_cast<std::size_t>(address)] = std::move(value);
  ++eepromVersion_;
}

void Engine::SetRecords(const Eeprom& records) {
  records_ = records;
  ++eepromVersion_;
}

const std::string& Engine::Registers(int set) const {
  if (set == 40) return registers40_;
  if (set == 29) return registers29_;
  throw std::invalid_argument("oscillator set must be 40 or 29");
}

// Reads the clock only when the crystal moves; otherwise the result does not depend on time.
double Engine::OutputHz(int set) const {
  if (!Moving()) return RegisterOutputHz(Registers(set), xtalHz_);
  return OutputHz(set, Clock::now());
}

double Engine::OutputHz(int set, TimePoint at) const {
  return RegisterOutputHz(Registers(set), XtalHz(at));
}

// With Ppm 2, WarmupPpm 10 and WarmupSeconds 60, the crystal is 12 ppm off at the start and about
// 5.7 ppm off after 60 s, before any jump. Times before the start count as the start.
double Engine::XtalHz(TimePoint at) const {
  if (!Moving()) return xtalHz_;
  const double t = std::chrono::duration<double>(at - warmupStart_).count();
  double ppm = options_.Ppm + options_.WarmupPpm * std::exp(-std::max(t, 0.0) / options_.WarmupSeconds);
  if (jumpAt_ && at >= *jumpAt_) ppm += options_.JumpPpm;
  return NominalXtalHz * (1.0 + ppm / 1e6);
}

// Crystal cycles between the two times, in closed form rather than by sampling, so that a mean
// over a long gate is as exact as over a short one.
long double Engine::XtalIntegral(TimePoint from, TimePoint to) const {
  using Seconds = std::chrono::duration<long double>;
  // Both ends are clamped to the start of the warm-up. A span from 10 s before it to 20 s after
  // has a = 0 and b = 20, and leaves lead = 10 s at the full warm-up offset.
  const long double a = std::max(Seconds(from - warmupStart_).count(), 0.0L);
  const long double b = std::max(Seconds(to - warmupStart_).count(), 0.0L);
  const long double tau = options_.WarmupSeconds;
  // The exponential's integral; before the start the crystal is as at the start.
  const long double lead = Seconds(to - from).count() - (b - a);
  const long double warm =
      options_.WarmupPpm * (lead + tau * (std::exp(-a / tau) - std::exp(-b / tau)));
  // A jump holds from its moment on.
  const long double jumped =
      jumpAt_ && to > std::max(from, *jumpAt_)
          ? options_.JumpPpm * Seconds(to - std::max(from, *jumpAt_)).count()
          : 0.0L;
  // The two extra terms are in ppm-seconds: a 5 ppm jump 0.4 s into a 1 s gate adds 5 * 0.6 = 3.
  return static_cast<long double>(NominalXtalHz) *
         ((1.0L + options_.Ppm / 1e6L) * Seconds(to - from).count() + (warm + jumped) / 1e6L);
}

// The output's integral over the span divided by its length. An empty or reversed span has no
// length to divide by, so it gives the output at from instead.
double Engine::MeanOutputHz(TimePoint from, TimePoint to) const {
  if (to <= from) {
    double hz = outputBeforeLog_;
    for (const auto& change : outputLog_)
      if (change.At <= from) hz = change.Hz;
    // The log holds values for the warm crystal, so the ratio rescales them to the crystal at that
    // moment.
    return !Moving() ? hz : hz / xtalHz_ * XtalHz(from);
  }
  return static_cast<double>(OutputIntegral(from, to) / std::chrono::duration<long double>(to - from).count());
}

long double Engine::OutputIntegral(TimePoint from, TimePoint to) const {
  // During a warm-up or after a jump each set's output is its warm value
  // scaled as the crystal moves.
  const auto piece = [this](double hz, TimePoint a, TimePoint b) {
    if (Moving()) return hz / static_cast<long double>(xtalHz_) * XtalIntegral(a, b);
    return static_cast<long double>(hz) * std::chrono::duration<long double>(b - a).count();
  };
  // Piecewise constant: the output holds from each change to the next.
  double hz = outputBeforeLog_;
  TimePoint at = from;
  long double sum = 0;
  for (const auto& change : outputLog_) {
    // Changes up to the start of the span only settle which output it begins with.
    if (change.At <= from) {
      hz = change.Hz;
      continue;
    }
    if (change.At >= to) break;
    sum += piece(hz, at, change.At);
    at = change.At;
    hz = change.Hz;
  }
  // The stretch after the last change, or the whole span if nothing changed within it.
  sum += piece(hz, at, to);
  return sum;
}

std::vector<std::string> Engine::Commands() const {
  std::vector<std::string> commands;
  commands.reserve(exchanges_.size());
  for (const auto& e : exchanges_) commands.push_back(e.Command);
  return commands;
}

// Only lines that reach Execute count, malformed ones included; a lone CR does not. Zero or less
// means never.
bool Engine::HangupDue() const { return options_.HangupAfter > 0 && commandCount_ >= options_.HangupAfter; }

// Decides by state, one byte at a time, so it does not matter how the client's bytes are split
// into blocks.
void Engine::Take(char c, TimePoint now, std::vector<OutByte>& out) {
  if (dialogue_ != Dialogue::None) {
    // In a dialogue a CR acts at once, without waiting for an LF that may never come.
    if (c == CR) {
      LoneCr(now, out);
      return;
    }
    // The program may send CR LF instead of CR; this LF belongs to the CR already answered and
    // must not end the dialogue.
    if (c == LF && afterLoneCr_) {
      afterLoneCr_ = false;
      return;
    }
    // The program gave up on the dialogue and talks about something else.
    dialogue_ = Dialogue::None;
    // No return here: the byte goes on below as the first of a new command.
    lines_.push_back("RSSI dialogue abandoned");
  }

  if (c == LF) {
    if (line_.empty() && afterLoneCr_) {
      // CR LF with nothing before it: an empty line, as harmless as a lone CR.
      afterLoneCr_ = false;
      return;
    }
    std::string raw = std::exchange(line_, {});
    // The dots also stand where Execute looks for the closing CR, so a line cut short is always
    // malformed.
    if (lineOverflow_) raw += "...";
    lineOverflow_ = false;
    Execute(raw, now, out);
    return;
  }
  afterLoneCr_ = false;

  // A CR is special only at the start of a line. After other characters it is stored, because
  // Execute needs it to see that the line ended in CR LF.
  if (c == CR && line_.empty()) {
    LoneCr(now, out);
    return;
  }
  if (line_.size() < MaxLine) {
    line_ += c;
  } else {
    lineOverflow_ = true;
  }
}

// Moves the dialogue one step on and sends the matching text. Outside a dialogue a lone CR gets no
// answer but is still logged.
void Engine::LoneCr(TimePoint now, std::vector<OutByte>& out) {
  afterLoneCr_ = true;
  Exchange e{"\r", {}, false};
  if (dialogue_ == Dialogue::WaitFirstCr) {
    dialogue_ = Dialogue::WaitSecondCr;
    e.Answer = Reply(RssiTexts(options_.LongFirstText)[1], now, out);
  } else if (dialogue_ == Dialogue::WaitSecondCr) {
    dialogue_ = Dialogue::None;
    e.Answer = Reply(RssiTexts(options_.LongFirstText)[2], now, out);
  }
  Log(std::move(e));
}

// Runs one line, then logs the exchange, and only then reports a changed output, so the log shows
// cause before effect.
void Engine::Execute(const std::string& raw, TimePoint now, std::vector<OutByte>& out) {
  ++commandCount_;
  const bool terminated = !raw.empty() && raw.back() == CR;
  const std::string text = terminated ? raw.substr(0, raw.size() - 1) : raw;
  Exchange e{text, {}, false};
  std::string note;
  int counterSet = 0;

  // Happens once in an engine's life, at the first command, even if that command is malformed.
  if (!flooded_ && options_.Flood > 0) {
    flooded_ = true;
    // A burst: everything at once, whatever the pacing.
    const TimePoint at = std::max(now, lineFree_);
    const std::string flood = JunkBytes(options_.Flood);
    for (char b : flood) out.push_back({b, at});
    e.Answer += flood;
    note = " (flood of " + std::to_string(options_.Flood) + " bytes)";
  }

  const std::string_view head = std::string_view(text).substr(0, 3);
  if (!terminated) {
    e.Malformed = true;
  } else if ((head == "C_B" || head == "C_C") && text.size() == OscCommandLength &&
             AllUpperHex(std::string_view(text).substr(3))) {
    // Oscillator commands get no acknowledgement. The registers are stored even if their divider
    // codes are invalid, and the output then reads as off.
    counterSet = head == "C_B" ? 40 : 29;
    (counterSet == 40 ? registers40_ : registers29_) = text.substr(3);
  } else if (text == "C_S") {
    dialogue_ = Dialogue::WaitFirstCr;
    e.Answer += Reply(RssiTexts(options_.LongFirstText)[0], now, out);
  } else if (text == "C_R") {
    // A negative ShortDump sends every record; 3 sends the lead, 24 characters and the LF.
    const int count = options_.ShortDump < 0 ? RecordCount : std::min(options_.ShortDump, RecordCount);
    std::string dump = DumpLead;
    for (int i = 0; i < count; ++i) dump += records_[static_cast<std::size_t>(i)];
    dump += LF;
    e.Answer += Reply(std::move(dump), now, out);
  } else if (head == "C_W" && text.size() == WriteCommandLength && AllUpperHex(std::string_view(text).substr(3)) &&
             static_cast<int>(HexValue(std::string_view(text).substr(3, 2))) <= LastAddress) {
    // "C_W0A01873C00" writes "01873C00" to address 10. The length and the digits were checked
    // before HexValue ran.
    const int address = static_cast<int>(HexValue(std::string_view(text).substr(3, 2)));
    // A stuck address takes its own value whatever was sent and is acknowledged like any other, so
    // only reading it back shows the failure.
    if (address == options_.StuckAddress) {
      SetRecord(address, options_.StuckValue);
      note += " (stuck at " + options_.StuckValue + ")";
    } else {
      SetRecord(address, text.substr(5));
    }
    // Counts every accepted write, so DropAck 3 loses the 3rd, 6th and 9th acknowledgement. The
    // record has been written by then; acks_ counts only those sent.
    ++ackSerial_;
    if (options_.Silent) {
      note += " (silent)";
    } else if (options_.DropAck > 0 && ackSerial_ % options_.DropAck == 0) {
      note += " (\"=\" dropped)";
    } else {
      e.Answer += Reply("=", now + std::chrono::milliseconds(options_.AckDelayMs), out);
      ++acks_;
    }
  } else {
    e.Malformed = true;
  }

  if (e.Malformed) ++malformed_;
  Log(std::move(e), note);
  if (counterSet != 0) {
    // The count is at least 1 here, so a JumpAfter of 0 never matches, and equality makes the jump
    // happen once. It is set before the output is reported and logged below.
    if (++oscillatorCommands_ == options_.JumpAfter) {
      jumpAt_ = now;
      char ppm[32];
      auto res = std::to_chars(ppm, ppm + sizeof ppm, options_.JumpPpm, std::chars_format::fixed, 3);
      lines_.push_back("crystal jumped " + std::string(options_.JumpPpm < 0 ? "" : "+") +
                       std::string(ppm, res.ptr) + " ppm");
    }
    lines_.push_back(CounterLine(counterSet, Moving() ? OutputHz(counterSet, now) : OutputHz(counterSet)));
    activeSet_ = counterSet;
    // Enough history for any gate; the oldest falls into the value before.
    constexpr std::size_t MaxOutputLog = 256;
    if (outputLog_.size() == MaxOutputLog) {
      // Dropping the oldest entry without keeping its value would leave the time before the next
      // one with a wrong output.
      outputBeforeLog_ = outputLog_.front().Hz;
      outputLog_.erase(outputLog_.begin());
    }
    // Kept as the warm crystal would give it; a warm-up scales it.
    outputLog_.push_back({now, RegisterOutputHz(Registers(counterSet), xtalHz_)});
  }
  if (HangupDue()) lines_.push_back("hanging up after " + std::to_string(commandCount_) + " commands");
}

// Returns what was really sent, junk included, so that the logged answer matches the bytes on the
// line.
std::string Engine::Reply(std::string body, TimePoint start, std::vector<OutByte>& out) {
  if (options_.Junk) {
    // One to four junk bytes, one of them NUL.
    std::string junk = JunkBytes(1 + static_cast<int>(junk_.Last() % 4));
    junk[junk_.Last() % junk.size()] = '\0';
    body.insert(0, junk);
  }
  Schedule(body, start, out);
  return body;
}

void Engine::Schedule(const std::string& bytes, TimePoint start, std::vector<OutByte>& out) {
  ScheduleBytes(bytes, start, options_.Pacing, lineFree_, out);
}

// The count must not be negative, as the cast would turn it into a huge size to reserve.
std::string Engine::JunkBytes(int count) {
  std::string junk;
  junk.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    junk += static_cast<char>(JunkPool[junk_.Next() % sizeof JunkPool]);
  }
  return junk;
}

// Answers over 48 bytes, such as a full dump, show their first 20 and last 4 bytes and the length;
// exchanges_ keeps them whole.
void Engine::Log(Exchange exchange, const std::string& note) {
  std::string line = "cmd " + Printable(exchange.Command);
  if (exchange.Malformed) line += " malformed, ignored,";
  if (exchange.Answer.empty()) {
    line += " answered nothing";
  } else if (exchange.Answer.size() > 48) {
    line += " answered " + Printable(std::string_view(exchange.Answer).substr(0, 20)) + "..." +
            Printable(std::string_view(exchange.Answer).substr(exchange.Answer.size() - 4)) + " (" +
            std::to_string(exchange.Answer.size()) + " bytes)";
  } else {
    line += " answered " + Printable(exchange.Answer);
  }
  lines_.push_back(line + note);
  // Moved last, because the text above is still built from it.
  exchanges_.push_back(std::move(exchange));
}

}  // namespace sim
