#include "sim/PtyPort.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sim {

ssize_t PtyPort::Read(char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(pty_.MasterFd(), buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t PtyPort::Write(const char* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::write(pty_.MasterFd(), data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

int PtyPort::Unread() const {
  // Our own slave descriptor sees the same input queue as the program's.
  int n = 0;
  return pty_.OwnSlaveFd() >= 0 && ::ioctl(pty_.OwnSlaveFd(), FIONREAD, &n) == 0 ? n : -1;
}

}  // namespace sim
