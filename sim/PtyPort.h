#pragma once

// The controller's end of the line: a pseudo-terminal master. The slave is
// the device the program opens as its serial port.

#include <string>
#include <sys/types.h>

namespace sim {

class PtyPort {
 public:
  PtyPort() = default;
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Creates the pair, sets the slave raw and keeps a slave descriptor of
  // our own, so the program's probe (open, close) and later reopen never
  // make the last slave close, which would hang the line up.
  bool Open(std::string* error);
  bool IsOpen() const { return master_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }
  int MasterFd() const { return master_; }

  // Non-blocking; EINTR retried. -1 with errno as set by the system.
  ssize_t Read(char* buffer, std::size_t size);
  ssize_t Write(const char* data, std::size_t size);

  // Bytes sent that the program has not read yet (-1 when unknown).
  int Unread() const;

  // Hangs up on purpose: the program's next read or write on the slave fails.
  void CloseMaster();

 private:
  int master_ = -1;
  int ownSlave_ = -1;
  std::string slavePath_;
};

}  // namespace sim
