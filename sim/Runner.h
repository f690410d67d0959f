#pragma once

// What the controller's and the counter's runner threads share: the pipe
// that wakes a runner blocked in ppoll, the deadline as ppoll takes it, the
// repeatable random numbers of the fault switches, and the scheduling of
// reply bytes at the line's pace.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Ten bit times (start, 8 data, stop) at 9600 baud.
inline constexpr std::chrono::nanoseconds ByteTime{1'041'667};

// A byte of a reply and when it is due on the line.
struct OutByte {
  char Byte;
  TimePoint Due;
};

// A non-blocking pipe: another thread writes a byte, the runner polls ReadFd.
class WakePipe {
 public:
  WakePipe() = default;
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  bool Open(std::string* error);
  // Never blocks; a full pipe would already wake the runner.
  void Send(char why) const;
  // The next byte sent, or 0 when none is waiting.
  char Take() const;
  int ReadFd() const { return read_; }

 private:
  int read_ = -1;
  int write_ = -1;
};

// ppoll's time-out until wakeAt, in storage; nullptr (wait for input) without one.
timespec* PollTimeout(std::optional<TimePoint> wakeAt, timespec& storage);

// xorshift32: repeatable runs, so a failing test fails the same way again.
class Xorshift32 {
 public:
  explicit Xorshift32(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // The last number drawn, again.
  std::uint32_t Last() const { return state_; }

 private:
  std::uint32_t state_;
};

// Bytes sent from start, once the line is free: with pacing each is due when
// its stop bit would have left a real UART, else all at once. lineFree moves
// on to when the last is out.
void ScheduleBytes(const std::string& bytes, TimePoint start, bool pacing, TimePoint& lineFree,
                   std::vector<OutByte>& out);

}  // namespace sim
