#pragma once

// The radio controller's protocol, without any I/O: bytes in with the time
// they arrived, bytes out with the time they are due on the line.

#include "sim/Options.h"
#include "sim/Runner.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr int RecordCount = 160;
using Eeprom = std::array<std::string, RecordCount>;

inline constexpr double NominalXtalHz = 114.285e6;
inline constexpr const char* Nominal40 = "E2C2E8BFA7D5";
inline constexpr const char* Nominal29 = "E3C2D9593B20";

// Two characters ahead of the records in the dump reply.
inline constexpr const char* DumpLead = "_R";

// One command as the controller saw it and what went back.
struct Exchange {
  std::string Command;  // CR LF stripped; a lone CR is "\r"
  std::string Answer;   // every byte queued for it, junk included
  bool Malformed = false;
};

// Contents after an erase followed by the factory writes.
const Eeprom& FactoryEeprom();

// The three RSSI dialogue texts, each ending in LF.
const std::array<std::string, 3>& RssiTexts(bool longFirstText);

// Output of an Si57x programmed with a 12-hex register string (registers
// 7 to 12), for a crystal of xtalHz. 0 when the string is not 12 hex
// characters or a divider code is invalid (output off).
double RegisterOutputHz(std::string_view registers, double xtalHz);

// "40 MHz set: 40.300000 MHz", or "... set: off" for 0 Hz.
std::string CounterLine(int set, double hz);

// Byte string made readable for a log line: \r \n \0 \xHH, quoted.
std::string Printable(std::string_view bytes);

class Engine {
 public:
  explicit Engine(Options options = {});

  // Takes received bytes; returns the reply bytes they cause, in line order,
  // each with its due time (never earlier than a byte before it).
  std::vector<OutByte> Feed(std::string_view bytes, TimePoint now);

  // Human-readable lines produced since the last call: one per command,
  // counter readouts after each oscillator command, and notices.
  std::vector<std::string> TakeLines();

  const Eeprom& Records() const { return records_; }
  // value must be 8 characters; address 0..159 (std::out_of_range otherwise).
  void SetRecord(int address, std::string value);
  void SetRecords(const Eeprom& records);
  // Bumped on every change of a record, so a runner knows when to save.
  std::uint64_t EepromVersion() const { return eepromVersion_; }

  // set is 40 or 29 (std::invalid_argument otherwise).
  const std::string& Registers(int set) const;
  // The output now, and at a given moment: a warming or jumping crystal moves.
  double OutputHz(int set) const;
  double OutputHz(int set, TimePoint at) const;
  // The crystal once warm (before any jump), and at a given moment.
  double XtalHz() const { return xtalHz_; }
  double XtalHz(TimePoint at) const;
  // The warm-up counts from here: the engine's creation unless set.
  void SetWarmupStart(TimePoint start) { warmupStart_ = start; }

  // What a counter on the radio's output sees: the set last programmed (the
  // 40 MHz set before any), and its mean over [from, to), as a gate reads it.
  int ActiveSet() const { return activeSet_; }
  double MeanOutputHz(TimePoint from, TimePoint to) const;

  const std::string& Received() const { return received_; }
  const std::vector<Exchange>& Exchanges() const { return exchanges_; }
  std::vector<std::string> Commands() const;
  int MalformedCount() const { return malformed_; }
  int AckCount() const { return acks_; }
  // Complete command lines, malformed ones included; lone CRs are not.
  int CommandCount() const { return commandCount_; }
  // The hang-up count is reached: the rest of the input is ignored.
  bool HangupDue() const;

 private:
  enum class Dialogue { None, WaitFirstCr, WaitSecondCr };

  void Take(char c, TimePoint now, std::vector<OutByte>& out);
  void Execute(const std::string& raw, TimePoint now, std::vector<OutByte>& out);
  void LoneCr(TimePoint now, std::vector<OutByte>& out);
  std::string Reply(std::string body, TimePoint start, std::vector<OutByte>& out);
  void Schedule(const std::string& bytes, TimePoint start, std::vector<OutByte>& out);
  std::string JunkBytes(int count);
  void Log(Exchange exchange, const std::string& note = {});

  // The crystal is not the same at every moment (a warm-up or a jump).
  bool Moving() const { return options_.WarmupPpm != 0 || jumpAt_.has_value(); }
  // The crystal's frequency integrated over [from, to), in Hz s.
  long double XtalIntegral(TimePoint from, TimePoint to) const;
  // The output integrated over [from, to), in Hz s.
  long double OutputIntegral(TimePoint from, TimePoint to) const;

  Options options_;
  double xtalHz_;
  TimePoint warmupStart_ = Clock::now();
  int oscillatorCommands_ = 0;
  std::optional<TimePoint> jumpAt_;  // from here on the crystal is JumpPpm further off
  Eeprom records_;
  std::uint64_t eepromVersion_ = 0;
  std::string registers40_ = Nominal40;
  std::string registers29_ = Nominal29;
  int activeSet_ = 40;
  struct OutputChange {
    TimePoint At;
    double Hz;
  };
  // Outputs of the warm crystal: a warm-up scales them as it goes.
  double outputBeforeLog_;               // the output before the first change kept
  std::vector<OutputChange> outputLog_;  // in time order, bounded

  std::string line_;
  bool lineOverflow_ = false;
  bool afterLoneCr_ = false;
  Dialogue dialogue_ = Dialogue::None;
  TimePoint lineFree_{};
  bool flooded_ = false;
  Xorshift32 junk_{0x2545F491u};
  int ackSerial_ = 0;

  std::string received_;
  std::vector<Exchange> exchanges_;
  std::vector<std::string> lines_;
  int malformed_ = 0;
  int acks_ = 0;
  int commandCount_ = 0;
};

}  // namespace sim
