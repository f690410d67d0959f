/*
 * Runs the emulated controller's engine behind a pseudo-terminal on one thread and keeps its
 * EEPROM records in a file. Start loads or creates the file, opens the port, the wake pipe and the
 * optional counter, and launches the thread last. Bytes read go through Answer into the engine;
 * the reply waits in RunnerState::pending until due, and WriteDueBytes sends it. mutex_ guards the
 * engine and saveMutex_ the order of saves; where both are needed, saveMutex_ is taken first.
 * Other threads steer the runner by bytes in the wake pipe, then join it.
 */
#include "sim/Controller.h"

#include "sim/EepromFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

// Must not be 0: TakeWakeRequest reads a 0 as an empty pipe.
constexpr char WakeStop = 's';
constexpr char WakeHangUp = 'h';

// Before the planned hang-up: a moment for the last bytes to reach the
// slave's queue, then short checks until the program has read them, for at
// most a second (a program that stopped reading must not keep the line up).
constexpr auto HangUpSettle = std::chrono::milliseconds(20);
constexpr auto HangUpRecheck = std::chrono::milliseconds(5);
constexpr auto HangUpDrainLimit = std::chrono::seconds(1);

}  // namespace

// engine_ is built from the member options_, because the parameter has been moved from by then;
// this needs options_ declared before engine_.
Controller::Controller(Options options) : options_(std::move(options)), engine_(options_) {}

Controller::~Controller() { Stop(); }

bool Controller::Start(std::string* error) {
  if (runner_.joinable() || port_.IsOpen()) {
    if (error) *error = "already started";
    return false;
  }
  if (!options_.EepromFile.empty()) {
    // Qualified, since inside the class the plain name finds the method Eeprom().
    sim::Eeprom records;
    switch (LoadEepromFile(options_.EepromFile, records, error)) {
      case LoadResult::Loaded: {
        std::lock_guard lock(mutex_);
        engine_.SetRecords(records);
        break;
      }
      case LoadResult::Missing: {
        std::lock_guard lock(saveMutex_);
        if (!SaveEepromFile(options_.EepromFile, engine_.Records(), error)) return false;
        break;
      }
      case LoadResult::Invalid:
        return false;
    }
  }
  // The file is settled before the port opens, so a bad file leaves nothing to close.
  if (!port_.Open(error)) return false;
  slavePath_ = port_.SlavePath();

  if (!wake_.Open(error)) {
    port_.CloseMaster();
    return false;
  }
  if (options_.Counter.Enabled) {
    counter_ = std::make_unique<CounterDevice>(options_.Counter, options_.Pacing,
                                               [this](TimePoint from, TimePoint to) { return MeanOutputHz(from, to); });
    counter_->OnLine = [this](const std::string& line) {
      if (OnLine) OnLine(line);
    };
    if (!counter_->Start(error)) {
      counter_.reset();
      port_.CloseMaster();
      return false;
    }
  }
  // Last, so the failure paths above have no thread to join.
  runner_ = std::thread([this] { Run(); });
  return true;
}

void Controller::Stop() {
  // First, because the counter's readings call back into this object's engine.
  if (counter_) counter_->Stop();
  // Also true when the runner has ended by itself after a hang-up; it must still be joined. After
  // HangUp() it is false, and nothing is saved here.
  if (runner_.joinable()) {
    wake_.Send(WakeStop);
    runner_.join();
    std::string error;
    if (!SaveEeprom(error)) std::fprintf(stderr, "radio-sim: %s\n", error.c_str());
  }
  port_.CloseMaster();
}

void Controller::HangUp() {
  if (runner_.joinable()) {
    wake_.Send(WakeHangUp);
    runner_.join();
  }
  if (port_.IsOpen()) {
    port_.CloseMaster();
    hungUp_ = true;
  }
}

std::string Controller::SlavePath() const { return slavePath_; }

std::array<std::string, 160> Controller::Eeprom() const {
  std::lock_guard lock(mutex_);
  return engine_.Records();
}

void Controller::SetEeprom(int address, std::string value) {
  {
    // Released before SaveEeprom, which locks mutex_ again; std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    engine_.SetRecord(address, std::move(value));
  }
  std::string error;
  if (!SaveEeprom(error)) std::fprintf(stderr, "radio-sim: %s\n", error.c_str());
}

std::string Controller::Registers(int set) const {
  std::lock_guard lock(mutex_);
  return engine_.Registers(set);
}

double Controller::OutputHz(int set) const {
  std::lock_guard lock(mutex_);
  return engine_.OutputHz(set);
}

std::string Controller::Received() const {
  std::lock_guard lock(mutex_);
  return engine_.Received();
}

std::vector<std::string> Controller::Commands() const {
  std::lock_guard lock(mutex_);
  return engine_.Commands();
}

std::vector<Exchange> Controller::Exchanges() const {
  std::lock_guard lock(mutex_);
  return engine_.Exchanges();
}

int Controller::MalformedCount() const {
  std::lock_guard lock(mutex_);
  return engine_.MalformedCount();
}

// The counter's thread calls this with the counter's own lock held, so code that holds mutex_ must
// not call into the counter.
double Controller::MeanOutputHz(TimePoint from, TimePoint to) const {
  std::lock_guard lock(mutex_);
  return engine_.MeanOutputHz(from, to);
}

int Controller::AckCount() const {
  std::lock_guard lock(mutex_);
  return engine_.AckCount();
}

bool Controller::SaveEeprom(std::string& error) {
  if (options_.EepromFile.empty()) return true;
  // Snapshot and write under one lock, so two savers cannot land an older
  // snapshot after a newer one.
  std::lock_guard saveLock(saveMutex_);
  sim::Eeprom records;
  {
    // Held for the copy alone, so the accessors do not wait for the file write.
    std::lock_guard lock(mutex_);
    records = engine_.Records();
  }
  return SaveEepromFile(options_.EepromFile, records, &error);
}

void Controller::Emit(const std::vector<std::string>& lines) {
  if (!OnLine) return;
  for (const auto& line : lines) OnLine(line);
}

// What the runner carries from one pass to the next.
struct Controller::RunnerState {
  std::deque<OutByte> pending;  // reply bytes not yet written, in order
  bool outputBlocked = false;   // the slave's input queue is full
  bool hangUpWhenDrained = false;
  TimePoint hangUpCheck{};
  TimePoint hangUpLimit{};
  std::uint64_t savedVersion = 0;  // the EEPROM as last saved
  std::string batch;               // kept, so a pass does not allocate
};

void Controller::Run() {
  RunnerState state;
  {
    std::lock_guard lock(mutex_);
    // What the engine holds now counts as saved; a later change of version causes a save.
    state.savedVersion = engine_.EepromVersion();
  }
  for (;;) {
    if (!WriteDueBytes(state) || PlannedHangUpDue(state)) {
      HangUpLine();
      return;
    }

    // Until input, a wake request or the next deadline; with nothing to send
    // and no hang-up to check, until input.
    timespec timeout{};
    timespec* timeoutPtr = PollTimeout(NextWake(state), timeout);
    // POLLOUT is asked for only while blocked: a writable line would otherwise end every ppoll at
    // once.
    pollfd fds[2] = {
        {port_.MasterFd(), static_cast<short>(POLLIN | (state.outputBlocked ? POLLOUT : 0)), 0},
        {wake_.ReadFd(), POLLIN, 0},
    };
    if (::ppoll(fds, 2, timeoutPtr, nullptr) < 0) {
      if (errno == EINTR) continue;
      HangUpLine();
      return;
    }

    if (fds[1].revents & POLLIN) {
      switch (TakeWakeRequest()) {
        case WakeRequest::None:
          break;
        case WakeRequest::Stop:
          // Leaves closing the port to Stop() and does not call OnHangUp.
          return;
        case WakeRequest::HangUp:
          HangUpLine();
          return;
      }
    }
    if (fds[0].revents & POLLOUT) state.outputBlocked = false;
    // Input goes before the hang-up check, so bytes that arrive together with POLLHUP are still
    // read.
    if (fds[0].revents & POLLIN) {
      if (!ReadInput(state)) {
        HangUpLine();
        return;
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Our own slave descriptor should prevent this; never spin on it.
      HangUpLine();
      return;
    }
  }
}

bool Controller::WriteDueBytes(RunnerState& state) {
  if (state.outputBlocked || state.pending.empty()) return true;
  const TimePoint now = Clock::now();
  state.batch.clear();
  for (auto it = state.pending.begin(); it != state.pending.end() && it->Due <= now; ++it) state.batch += it->Byte;
  if (state.batch.empty()) return true;
  const ssize_t n = port_.Write(state.batch.data(), state.batch.size());
  // A short write removes just what went out: of 10 due bytes with 6 taken, 4 stay in front and
  // outputBlocked becomes true below. The same holds for -1 with EAGAIN, where all 10 stay.
  if (n > 0) state.pending.erase(state.pending.begin(), state.pending.begin() + n);
  pendingOutput_ = state.pending.size();
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
  state.outputBlocked = n < static_cast<ssize_t>(state.batch.size());
  return true;
}

bool Controller::PlannedHangUpDue(RunnerState& state) {
  if (!state.hangUpWhenDrained || !state.pending.empty()) return false;
  // A hang-up throws away what the program has not read yet; let it take
  // the last answer first, as it would have arrived over a cable.
  const TimePoint now = Clock::now();
  // The zero time means no check is planned yet. The first call after draining only plans one:
  // after 20 ms, then every 5 ms while bytes are unread, until 1 s from here.
  if (state.hangUpCheck == TimePoint{}) {
    state.hangUpCheck = now + HangUpSettle;
    state.hangUpLimit = now + HangUpDrainLimit;
  } else if (now >= state.hangUpCheck) {
    if (port_.Unread() <= 0 || now >= state.hangUpLimit) return true;
    state.hangUpCheck = now + HangUpRecheck;
  }
  return false;
}

std::optional<TimePoint> Controller::NextWake(const RunnerState& state) {
  // While the line is blocked, a Due already past would make ppoll return at once, over and over;
  // POLLOUT ends the wait instead.
  if (!state.outputBlocked && !state.pending.empty()) return state.pending.front().Due;
  if (state.hangUpCheck != TimePoint{}) return state.hangUpCheck;
  return std::nullopt;
}

Controller::WakeRequest Controller::TakeWakeRequest() {
  while (const char why = wake_.Take()) {
    if (why == WakeStop) return WakeRequest::Stop;
    if (why == WakeHangUp) return WakeRequest::HangUp;
  }
  return WakeRequest::None;
}

bool Controller::ReadInput(RunnerState& state) {
  char buffer[4096];
  const ssize_t n = port_.Read(buffer, sizeof buffer);
  if (n > 0) {
    Answer(state, std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
  }
  // A read of 0 bytes or EAGAIN leaves the line up.
  return !(n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void Controller::Answer(RunnerState& state, std::string_view input) {
  std::vector<OutByte> out;
  std::vector<std::string> lines;
  std::uint64_t version;
  bool hangUpDue;
  {
    // Results are copied to locals under the lock and reported after it, because OnLine may call
    // an accessor that locks mutex_.
    std::lock_guard lock(mutex_);
    out = engine_.Feed(input, Clock::now());
    lines = engine_.TakeLines();
    version = engine_.EepromVersion();
    hangUpDue = engine_.HangupDue();
  }
  state.pending.insert(state.pending.end(), out.begin(), out.end());
  pendingOutput_ = state.pending.size();
  if (version != state.savedVersion) {
    state.savedVersion = version;
    std::string error;
    // Saved before any byte of this answer is written, since writing waits for the next pass.
    if (!SaveEeprom(error)) lines.push_back("cannot save EEPROM: " + error);
  }
  Emit(lines);
  // The last command is still answered; then the line goes dead.
  state.hangUpWhenDrained = state.hangUpWhenDrained || hangUpDue;
}

void Controller::HangUpLine() {
  // Closed and marked before the callback, so OnHangUp already sees HungUp() true.
  port_.CloseMaster();
  hungUp_ = true;
  if (OnHangUp) OnHangUp();
}

}  // namespace sim
