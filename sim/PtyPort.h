#pragma once

// The controller's end of the line: a pseudo-terminal master. The slave is
// the device the program opens as its serial port.

#include "sim/Pty.h"

#include <string>
#include <sys/types.h>

namespace sim {

class PtyPort {
 public:
  PtyPort() = default;
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Creates the pair (PtyPair: the slave raw until the program sets the line
  // up itself, and kept open by us, so the program's probe and later reopen
  // never hang the line up).
  bool Open(std::string* error) { return pty_.Open(error); }
  bool IsOpen() const { return pty_.IsOpen(); }
  const std::string& SlavePath() const { return pty_.SlavePath(); }
  int MasterFd() const { return pty_.MasterFd(); }

  // Non-blocking; EINTR retried. -1 with errno as set by the system.
  ssize_t Read(char* buffer, std::size_t size);
  ssize_t Write(const char* data, std::size_t size);

  // Bytes sent that the program has not read yet (-1 when unknown).
  int Unread() const;

  // Hangs up on purpose: the program's next read or write on the slave fails.
  void CloseMaster() { pty_.Close(); }

 private:
  PtyPair pty_;
};

}  // namespace sim
