#pragma once

// The emulated controller at work: an Engine on a PtyPort, run by a thread
// of its own. Tests start one in-process and let the program open
// SlavePath(); every accessor is safe to call from any thread.

#include "sim/Counter.h"
#include "sim/Engine.h"
#include "sim/Options.h"
#include "sim/PtyPort.h"
#include "sim/Runner.h"

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sim {

class Controller {
 public:
  explicit Controller(Options options = {});
  ~Controller();  // Stop()
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Opens the pseudo-terminal, loads Options::EepromFile (a missing file is
  // created from the defaults) and starts the runner. Set the callbacks
  // before.
  bool Start(std::string* error);
  // Ends the runner and saves the EEPROM file once more; idempotent.
  void Stop();

  std::string SlavePath() const;
  std::array<std::string, 160> Eeprom() const;
  // As Engine::SetRecord (8 characters, address 0..159); saved to the file.
  void SetEeprom(int address, std::string value);
  std::string Registers(int set) const;  // set: 40 or 29
  double OutputHz(int set) const;        // 0 when the output is off
  std::string Received() const;          // every byte received, in order
  std::vector<std::string> Commands() const;  // CR LF stripped, lone CR "\r"
  std::vector<Exchange> Exchanges() const;    // commands with their answers
  int MalformedCount() const;
  int AckCount() const;
  // Reply bytes queued and not yet written to the line: 0 once a flood or
  // a paced reply has left the emulator (the line's buffers may still hold some).
  std::size_t PendingOutput() const { return pendingOutput_; }

  // With Options::Counter.Enabled: the counter's pseudo-terminal, started
  // and stopped with the controller; nullptr otherwise.
  CounterDevice* Counter() const { return counter_.get(); }
  std::string CounterPath() const { return counter_ ? counter_->SlavePath() : std::string(); }
  double MeanOutputHz(TimePoint from, TimePoint to) const;

  // Closes the master now, as --hangup-after does after N commands; the
  // runner ends, the state stays readable. Not from a callback.
  void HangUp();
  bool HungUp() const { return hungUp_; }

  // Called on a runner thread (the controller's or the counter's), never
  // with a lock held: each human-readable line (command and answer, counter
  // readout, the counter's answers, notices).
  std::function<void(const std::string&)> OnLine;
  // Called on the runner thread once the line has been hung up.
  std::function<void()> OnHangUp;

 private:
  struct RunnerState;
  enum class WakeRequest { None, Stop, HangUp };

  // The runner thread: one pass writes the reply bytes that are due, checks
  // a planned hang-up, sleeps in ppoll until input, a wake request or the
  // next deadline, then takes what came.
  void Run();
  // false: the line is gone.
  bool WriteDueBytes(RunnerState& state);
  // After --hangup-after, once the last answer has been read (or a second
  // has passed).
  bool PlannedHangUpDue(RunnerState& state);
  static std::optional<TimePoint> NextWake(const RunnerState& state);
  WakeRequest TakeWakeRequest();
  // false: the line is gone.
  bool ReadInput(RunnerState& state);
  // The engine's answer to the bytes read: queued, saved, reported.
  void Answer(RunnerState& state, std::string_view input);
  void HangUpLine();
  bool SaveEeprom(std::string& error);
  void Emit(const std::vector<std::string>& lines);

  const Options options_;
  mutable std::mutex mutex_;  // engine_
  Engine engine_;
  std::mutex saveMutex_;      // keeps saves in the order of the changes
  PtyPort port_;
  std::string slavePath_;
  std::thread runner_;
  WakePipe wake_;
  std::atomic<bool> hungUp_{false};
  std::atomic<std::size_t> pendingOutput_{0};
  std::unique_ptr<CounterDevice> counter_;
};

}  // namespace sim
