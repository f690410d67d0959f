#pragma once

// Pseudo-terminals as the emulator, the test peer and the benchmarks use
// them: a master with its slave's path, and terminal devices opened raw, as
// a program opens its serial port. Plain POSIX; Linux only.

#include <string>

namespace sim {

// A master, non-blocking, with a slave descriptor of our own, set raw. The
// own slave keeps the line up while the program opens, closes and reopens
// the slave: when the last slave closes, the master sees a hang-up.
class PtyPair {
 public:
  PtyPair() = default;
  ~PtyPair();  // Close()
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // false with error set ("posix_openpt: ...", "grantpt: ...", the slave's
  // path, ...) and nothing left open.
  bool Open(std::string* error = nullptr);
  // Both ends; the program's next read or write on the slave fails.
  void Close();

  bool IsOpen() const { return master_ >= 0; }
  int MasterFd() const { return master_; }
  // Sees the same input queue and line settings as the program's descriptor.
  int OwnSlaveFd() const { return ownSlave_; }
  const std::string& SlavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  int ownSlave_ = -1;
  std::string slavePath_;
};

// No echo, no CR/LF translation, no signals, 9600 8N1: our replies must not
// come back as input. false with error set.
bool MakeRaw(int fd, std::string* error = nullptr);

// Opens a terminal device read-write, not as the controlling terminal, closed
// on exec, and sets it raw; extraFlags adds e.g. O_NONBLOCK. -1 with error
// set (the path, or the termios call that failed) and nothing left open.
int OpenRaw(const std::string& path, int extraFlags, std::string* error = nullptr);

}  // namespace sim
