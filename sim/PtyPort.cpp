#include "sim/PtyPort.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

PtyPort::~PtyPort() { CloseMaster(); }

bool PtyPort::Open(std::string* error) {
  const auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    CloseMaster();
    return false;
  };
  if (IsOpen()) {
    if (error) *error = "pseudo-terminal already open";
    return false;
  }
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return fail("posix_openpt");
  if (::fcntl(master_, F_SETFD, FD_CLOEXEC) < 0) return fail("fcntl");
  if (::grantpt(master_) < 0) return fail("grantpt");
  if (::unlockpt(master_) < 0) return fail("unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  slavePath_ = name;

  ownSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ownSlave_ < 0) return fail(name);
  // Until the program sets the line up itself: no echo (our replies would
  // come back as input), no CR/LF translation.
  termios tio{};
  if (::tcgetattr(ownSlave_, &tio) < 0) return fail("tcgetattr");
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(ownSlave_, TCSANOW, &tio) < 0) return fail("tcsetattr");

  const int flags = ::fcntl(master_, F_GETFL);
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) < 0) return fail("fcntl");
  return true;
}

ssize_t PtyPort::Read(char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(master_, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t PtyPort::Write(const char* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::write(master_, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

int PtyPort::Unread() const {
  // Our own slave descriptor sees the same input queue as the program's.
  int n = 0;
  return ownSlave_ >= 0 && ::ioctl(ownSlave_, FIONREAD, &n) == 0 ? n : -1;
}

void PtyPort::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  if (ownSlave_ >= 0) ::close(ownSlave_);
  master_ = -1;
  ownSlave_ = -1;
}

}  // namespace sim
