/*
 * Opens a pseudo-terminal in steps, the master first and then its slave through OpenRaw and
 * MakeRaw, and undoes what is open when a step fails.
 */
#include "sim/Pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

bool Fail(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

PtyPair::~PtyPair() { Close(); }

bool PtyPair::Open(std::string* error) {
  // A second Open would overwrite both descriptors and leak them, so Close has to come first.
  if (IsOpen()) {
    if (error) *error = "pseudo-terminal already open";
    return false;
  }
  const auto fail = [&](const std::string& what) {
    // The message is made before Close, because ::close may change the errno that Fail reads.
    Fail(error, what);
    Close();
    return false;
  };
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) return fail("posix_openpt");
  if (::grantpt(master_) < 0) return fail("grantpt");
  if (::unlockpt(master_) < 0) return fail("unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  slavePath_ = name;
  ownSlave_ = OpenRaw(slavePath_, O_NONBLOCK, error);
  if (ownSlave_ < 0) {
    Close();
    return false;
  }
  return true;
}

void PtyPair::Close() {
  if (master_ >= 0) ::close(master_);
  if (ownSlave_ >= 0) ::close(ownSlave_);
  // With both at -1 a further Close, such as the destructor's, cannot hit a number the system has
  // given out again.
  master_ = -1;
  ownSlave_ = -1;
}

bool MakeRaw(int fd, std::string* error) {
  termios tio{};
  if (::tcgetattr(fd, &tio) < 0) return Fail(error, "tcgetattr");
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B9600);
  ::cfsetospeed(&tio, B9600);
  if (::tcsetattr(fd, TCSANOW, &tio) < 0) return Fail(error, "tcsetattr");
  return true;
}

int OpenRaw(const std::string& path, int extraFlags, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | extraFlags);
  if (fd < 0) {
    Fail(error, path);
    return -1;
  }
  if (!MakeRaw(fd, error)) {
    // The caller may still read errno for the termios failure, so the close must not replace it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace sim
