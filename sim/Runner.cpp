/*
 * Wakes a runner thread through a pipe, turns its next deadline into a ppoll time-out and gives
 * reply bytes their due times.
 */
#include "sim/Runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

WakePipe::~WakePipe() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

bool WakePipe::Open(std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  read_ = fds[0];
  write_ = fds[1];
  return true;
}

void WakePipe::Send(char why) const { [[maybe_unused]] ssize_t n = ::write(write_, &why, 1); }

char WakePipe::Take() const {
  char why = 0;
  return ::read(read_, &why, 1) == 1 ? why : 0;
}

timespec* PollTimeout(std::optional<TimePoint> wakeAt, timespec& storage) {
  if (!wakeAt) return nullptr;
  // A deadline already past gives zero, as ppoll rejects a negative time; 1.5 s ahead becomes
  // tv_sec 1 and tv_nsec 500000000.
  const auto wait = std::max(*wakeAt - Clock::now(), Clock::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  storage.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  storage.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return &storage;
}

void ScheduleBytes(const std::string& bytes, TimePoint start, bool pacing, TimePoint& lineFree,
                   std::vector<OutByte>& out) {
  // A reply that starts while an earlier one is still going out queues behind it. Three paced
  // bytes are due 1, 2 and 3 ByteTimes after s, and lineFree becomes s + 3 * ByteTime.
  const TimePoint s = std::max(start, lineFree);
  for (std::size_t k = 0; k < bytes.size(); ++k)
    out.push_back({bytes[k], pacing ? s + ByteTime * static_cast<long>(k + 1) : s});
  lineFree = pacing ? s + ByteTime * static_cast<long>(bytes.size()) : s;
}

}  // namespace sim
