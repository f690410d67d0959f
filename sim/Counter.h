#pragma once

// A frequency counter on the radio's output, on a pseudo-terminal of its
// own. Query mode answers "READ?" (and ":MEAS:FREQ?") one gate after the
// query, in SCPI form ("+4.0300000000E+07" LF); stream mode prints a line
// per gate with its unit ("40.300000000 MHz" CR LF). A reading is the mean
// output over its gate, so a gate across a change of the oscillator reads
// neither frequency. Like an IEEE 488.2 instrument it takes one message at
// a time: a query waits until the one before is answered, so replies come
// in the order of the queries.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/CounterOptions.h"
#include "sim/Engine.h"
#include "sim/PtyPort.h"
#include "sim/Runner.h"

namespace sim {

class Vxi11Server;

// What it answers to "*IDN?", in either kind: maker, model, serial number, firmware.
inline constexpr const char* Identity = "SIMCO,FC-1,SN04217,1.2.3";

// The counter's texts for a reading of hz (or its period, in the wrong-unit fault).
std::string ScpiReading(double hz);
std::string StreamReading(double hz);
std::string PeriodReading(double hz, bool stream);

class CounterEngine {
 public:
  // The radio's mean output over [from, to).
  using MeanHz = std::function<double(TimePoint from, TimePoint to)>;

  // Stream gates run back to back from start.
  CounterEngine(CounterOptions options, MeanHz mean, bool pacing, TimePoint start);

  // Bytes from the program: each query waits its turn.
  void Feed(std::string_view bytes, TimePoint now);
  // Drops the queries not yet answered and a query half received: a new
  // client's session starts clean.
  void Clear();
  // The bytes of every gate ended by now, each with its due time.
  std::vector<OutByte> Advance(TimePoint now);
  // When Advance has something again; TimePoint::max() for never.
  TimePoint NextEvent() const;

  std::vector<std::string> TakeLines();
  int QueryCount() const { return queries_; }
  int ReadingCount() const { return readings_; }

 private:
  // A query received and not yet answered.
  struct Message {
    enum class Kind { Measure, Identify, Error } What;
    TimePoint Arrived;
  };

  std::string Text(TimePoint from, TimePoint to);
  double Noise();
  void Schedule(const std::string& bytes, TimePoint start, std::vector<OutByte>& out);
  // When the message in front is taken up, and when it is answered.
  TimePoint Start(const Message& m) const { return std::max(m.Arrived, busyUntil_); }
  TimePoint Answered(const Message& m) const {
    // Only a measurement waits for its gate.
    return m.What == Message::Kind::Measure ? Start(m) + gate_ : Start(m);
  }

  const CounterOptions options_;
  const MeanHz mean_;
  const bool pacing_;
  const std::chrono::nanoseconds gate_;
  TimePoint nextGateStart_;       // stream mode
  std::deque<Message> messages_;  // in the order received
  TimePoint busyUntil_{};         // the last message answered then
  TimePoint lineFree_{};
  std::string line_;
  std::vector<std::string> lines_;
  // SCPI's error queue, oldest first, as "SYST:ERR?" reads it.
  std::deque<std::string> errors_;
  Xorshift32 noise_{0x9E3779B9u};
  int garbageSerial_ = 0;
  int queries_ = 0;
  int readings_ = 0;
};

// The engine on a pseudo-terminal, or on a TCP port, run by a thread of its own.
class CounterDevice {
 public:
  CounterDevice(CounterOptions options, bool pacing, CounterEngine::MeanHz mean);
  ~CounterDevice();  // Stop()
  CounterDevice(const CounterDevice&) = delete;
  CounterDevice& operator=(const CounterDevice&) = delete;

  bool Start(std::string* error);
  void Stop();
  // Closes the master: the program's port sees a hang-up.
  void HangUp();

  // What the program opens: the slave's path, or on TCP the address in the
  // form the program takes (TCPIP0::127.0.0.1::PORT::SOCKET, or for VXI-11
  // TCPIP0::127.0.0.1::inst0::INSTR).
  std::string SlavePath() const { return slavePath_; }
  int QueryCount() const;
  int ReadingCount() const;

  // Called on the runner thread with each query and its answer.
  std::function<void(const std::string&)> OnLine;

 private:
  void Run();
  bool Listen(std::string* error);
  // The engine's bytes due by now, to the line or the client; false when the line is dead.
  bool Deliver(std::deque<OutByte>& pending);
  void DropClient();
  // A client gone: its queries and the answers not yet sent go with it.
  void ForgetClient(std::deque<OutByte>& pending);

  const CounterOptions options_;
  const bool pacing_;
  const CounterEngine::MeanHz mean_;
  mutable std::mutex mutex_;  // engine_
  std::unique_ptr<CounterEngine> engine_;
  PtyPort port_;
  std::string slavePath_;
  std::thread runner_;
  WakePipe wake_;
  int listen_ = -1;  // TCP
  int client_ = -1;
  std::unique_ptr<Vxi11Server> vxi11_;  // VXI-11: it runs the engine itself
};

}  // namespace sim
