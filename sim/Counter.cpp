/*
 * Simulates a bench frequency counter that answers text queries or prints one reading per gate.
 * Received bytes gather into lines, lines become queued messages, and Advance turns each message
 * whose time has come into reply bytes with due times; the readings come from a callback giving
 * the mean frequency over a gate. The engine does no input or output and is told the time, while
 * the device around it owns the pseudo-terminal or TCP socket and a thread that repeats advance,
 * deliver, poll and feed. For VXI-11 the engine is handed to a server object and that thread is
 * not started. The device touches the engine under its mutex.
 */
#include "sim/Counter.h"

#include "sim/Vxi11Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <utility>

namespace sim {

namespace {

// Further bytes are dropped until the line ends, so input without a line end cannot grow the
// buffer. A line cut here is still longer than any known query and is rejected as unknown.
constexpr std::size_t MaxQuery = 256;

// What a counter prints when it has no reading: no number in any of them.
constexpr const char* GarbageTexts[] = {"OVERFLOW", "---.------ MHz", "NO SIGNAL", "*"};

// to_chars writes a minus but never a plus, so the plus is added here: 29000000 with 9 decimals
// becomes "+2.900000000E+07".
std::string Scientific(double v, int decimals) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, decimals);
  std::string s(buf, res.ptr);
  std::replace(s.begin(), s.end(), 'e', 'E');
  return v < 0 ? s : "+" + s;
}

// The cast matters: toupper is undefined for negative values, which bytes from 0x80 up would be
// where char is signed.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

// to_chars throughout: a locale with a decimal comma must not change a reading.
std::string ScpiReading(double hz) { return Scientific(hz, 10) + "\n"; }

std::string StreamReading(double hz) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, hz / 1e6, std::chars_format::fixed, 9);
  return std::string(buf, res.ptr) + " MHz\r\n";
}

// 40 MHz gives "+2.500000000E-08" for a query; a stream line drops the plus and adds the unit. A
// frequency of zero or below gives a period of zero instead of a division by zero.
std::string PeriodReading(double hz, bool stream) {
  const std::string period = Scientific(hz > 0 ? 1.0 / hz : 0.0, 9);
  return stream ? period.substr(period[0] == '+' ? 1 : 0) + " s\r\n" : period + "\n";
}

// Rounding to whole nanoseconds makes 0.1 s exactly 100000000 ns. In stream mode the gate must
// come to at least one nanosecond, because Advance steps by it until it passes the present.
CounterEngine::CounterEngine(CounterOptions options, MeanHz mean, bool pacing, TimePoint start)
    : options_(options),
      mean_(std::move(mean)),
      pacing_(pacing),
      gate_(std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(options.GateS * 1e9)))),
      nextGateStart_(start) {}

// Only parses and queues; replies come from a later Advance. Queries completed in one call share
// the same arrival time, and a partial line stays in line_ for the next call.
void CounterEngine::Feed(std::string_view bytes, TimePoint now) {
  for (char c : bytes) {
    if (c != '\n' && c != '\r') {
      if (line_.size() < MaxQuery) line_ += c;
      continue;
    }
    // CR and LF each end a line, so the LF of a CR LF pair arrives here with nothing before it.
    if (line_.empty()) continue;
    const std::string query = Upper(std::exchange(line_, {}));
    const bool identify = query == "*IDN?";
    const bool error = query == "SYST:ERR?" || query == ":SYST:ERR?" || query == "SYSTEM:ERROR?";
    if (error && !options_.Stream && !options_.Silent) {
      messages_.push_back({Message::Kind::Error, now});
      continue;
    }
    // A stream knows "*IDN?" alone. The undefined-header error is queued just in query mode, where
    // "SYST:ERR?" can read it back.
    if (!identify && (options_.Stream ||
                      (query != "READ?" && query != ":MEAS:FREQ?" && query != "MEAS:FREQ?"))) {
      lines_.push_back("counter " + Printable(query) + " not a query it knows, ignored");
      if (!options_.Stream) errors_.push_back("-113,\"Undefined header\"");
      continue;
    }
    // Counted before the silent check, so QueryCount includes measurement queries that get no
    // answer, but not identity or error queries.
    if (!identify) ++queries_;
    if (options_.Silent) {
      lines_.push_back("counter " + Printable(query) + " answered nothing (silent)");
      continue;
    }
    messages_.push_back({identify ? Message::Kind::Identify : Message::Kind::Measure, now});
  }
}

// Log lines, counts, busyUntil_, lineFree_ and the stream's gate position survive, so a new client
// joins a running instrument.
void CounterEngine::Clear() {
  messages_.clear();
  errors_.clear();
  line_.clear();
}

std::vector<OutByte> CounterEngine::Advance(TimePoint now) {
  std::vector<OutByte> out;
  // One message at a time, each answered before the next is taken up.
  while (!messages_.empty() && Answered(messages_.front()) <= now) {
    const Message m = messages_.front();
    messages_.pop_front();
    // Both times depend on busyUntil_, so they are taken before it moves on below.
    const TimePoint start = Start(m);
    const TimePoint end = Answered(m);
    if (m.What == Message::Kind::Error) {
      // The queue is read when the answer is made, not when the query came in, so it includes an
      // error raised by a measurement answered just before.
      const std::string entry = errors_.empty() ? "+0,\"No error\"" : errors_.front();
      if (!errors_.empty()) errors_.pop_front();
      Schedule(entry + "\n", end, out);
      lines_.push_back("counter SYST:ERR? answered " + entry);
    } else if (m.What == Message::Kind::Identify) {
      const std::string identity = options_.IdentityText.empty() ? Identity : options_.IdentityText;
      Schedule(identity + "\n", end, out);
      lines_.push_back("counter *IDN? answered " + identity);
    } else {
      const std::string text = Text(start, end);
      Schedule(text, end, out);
      lines_.push_back("counter answered " + Printable(text));
    }
    busyUntil_ = end;
  }
  if (options_.Stream) {
    // Catches up on every gate passed since the last call. When silent, the gates still move on
    // but no reading is taken or counted.
    while (nextGateStart_ + gate_ <= now) {
      const TimePoint end = nextGateStart_ + gate_;
      if (!options_.Silent) Schedule(Text(nextGateStart_, end), end, out);
      nextGateStart_ = end;
    }
  }
  return out;
}

// Looking at the front message is enough, since those behind it cannot be answered earlier. A
// silent stream asks for no wake-up of its own.
TimePoint CounterEngine::NextEvent() const {
  TimePoint next = messages_.empty() ? TimePoint::max() : Answered(messages_.front());
  if (options_.Stream && !options_.Silent) next = std::min(next, nextGateStart_ + gate_);
  return next;
}

std::vector<std::string> CounterEngine::TakeLines() { return std::exchange(lines_, {}); }

// Counts garbage as a reading too. Noise is added in hertz before any conversion, so a period
// reading carries it as well.
std::string CounterEngine::Text(TimePoint from, TimePoint to) {
  ++readings_;
  if (options_.Garbage) {
    const std::string text = GarbageTexts[garbageSerial_++ % std::size(GarbageTexts)];
    if (!options_.Stream) errors_.push_back("-230,\"Data corrupt or stale\"");
    return options_.Stream ? text + "\r\n" : text + "\n";
  }
  const double hz = mean_(from, to) + Noise();
  if (options_.WrongUnit) return PeriodReading(hz, options_.Stream);
  return options_.Stream ? StreamReading(hz) : ScpiReading(hz);
}

double CounterEngine::Noise() {
  if (options_.NoiseHz <= 0) return 0.0;
  // Box-Muller on xorshift32: repeatable, so a failing run fails the same way.
  const auto uniform = [this] {
    // Adding one keeps zero out, whose logarithm is infinite; a value of exactly one gives log 0
    // and so no noise.
    return (static_cast<double>(noise_.Next()) + 1.0) / 4294967296.0;  // (0, 1]
  };
  // Two statements fix the order of the draws; inside one expression the compiler could choose it,
  // and runs might differ.
  const double u1 = uniform();
  const double u2 = uniform();
  return options_.NoiseHz * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

void CounterEngine::Schedule(const std::string& bytes, TimePoint start, std::vector<OutByte>& out) {
  ScheduleBytes(bytes, start, pacing_, lineFree_, out);
}

// Pacing applies to the pseudo-terminal alone; for TCP and VXI-11 it is off whatever the caller
// asks.
CounterDevice::CounterDevice(CounterOptions options, bool pacing, CounterEngine::MeanHz mean)
    : options_(options), pacing_(pacing && !options.Tcp && !options.Vxi11), mean_(std::move(mean)) {}

// Destroying a std::thread that is still joinable ends the process, so the runner is joined first.
CounterDevice::~CounterDevice() { Stop(); }

// Uses the first address the lookup returns and leaves listen_ at -1 on failure, so Start can be
// tried again.
bool CounterDevice::Listen(std::string* error) {
  const auto fail = [&](const char* what) {
    if (error)
      *error = std::string(what) + " " + options_.TcpHost + ":" + std::to_string(options_.TcpPort) +
               ": " + std::strerror(errno);
    // Closed after the message is built, because close may change errno.
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    return false;
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(options_.TcpPort);
  if (const int rc = ::getaddrinfo(options_.TcpHost.c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    // getaddrinfo returns its own error codes, hence gai_strerror and not errno.
    if (error) *error = "cannot listen on " + options_.TcpHost + ": " + ::gai_strerror(rc);
    return false;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  listen_ = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_ < 0) return fail("cannot listen on");
  // Lets a restarted simulator bind its port again while old connections linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listen_, found->ai_addr, found->ai_addrlen) < 0 || ::listen(listen_, 4) < 0)
    return fail("cannot listen on");
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // With port 0 the system picks the port, and this is where it is learned.
  if (::getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &length) < 0)
    return fail("cannot listen on");
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (bound.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    // An IPv6 address has colons of its own, so brackets set it apart:
    // "TCPIP0::[::1]::5025::SOCKET".
    slavePath_ = std::string("TCPIP0::[") + host + "]::" + std::to_string(port) + "::SOCKET";
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    slavePath_ = std::string("TCPIP0::") + host + "::" + std::to_string(port) + "::SOCKET";
  }
  return true;
}

bool CounterDevice::Start(std::string* error) {
  if (runner_.joinable() || port_.IsOpen() || listen_ >= 0 || vxi11_) {
    if (error) *error = "counter already started";
    return false;
  }
  if (options_.Vxi11) {
    {
      std::lock_guard lock(mutex_);
      engine_ = std::make_unique<CounterEngine>(options_, mean_, pacing_, Clock::now());
    }
    vxi11_ = std::make_unique<Vxi11Server>(*engine_, mutex_, [this](const std::string& line) {
      if (OnLine) OnLine(line);
    });
    // Set before the server starts, so that the first client already meets them.
    vxi11_->EndRepliesWith(options_.Vxi11End);
    vxi11_->Fail(options_.Vxi11Faults);
    vxi11_->FragmentReplies(static_cast<std::size_t>(options_.Vxi11Fragments));
    if (!vxi11_->Start(options_.TcpHost, error)) {
      // Left in place, the failed server would make the next Start report "already started".
      vxi11_.reset();
      return false;
    }
    slavePath_ = vxi11_->Address();
    return true;
  }
  if (options_.Tcp) {
    if (!Listen(error)) return false;
  } else {
    if (!port_.Open(error)) return false;
    slavePath_ = port_.SlavePath();
  }
  if (!wake_.Open(error)) {
    // Closes the port or listener opened above, which would otherwise block a later Start.
    Stop();
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    engine_ = std::make_unique<CounterEngine>(options_, mean_, pacing_, Clock::now());
  }
  // Started last, as Run uses the engine, the wake pipe and the line without checking that they
  // exist.
  runner_ = std::thread([this] { Run(); });
  return true;
}

// The runner is joined before its descriptors are closed, or it could poll a number already reused
// for another file. OnLine must not call this from the runner, which would then join itself. The
// engine stays, so the counts remain readable until the next Start.
void CounterDevice::Stop() {
  vxi11_.reset();
  if (runner_.joinable()) {
    wake_.Send('s');
    runner_.join();
  }
  port_.CloseMaster();
  DropClient();
  if (listen_ >= 0) ::close(listen_);
  listen_ = -1;
}

void CounterDevice::HangUp() { Stop(); }

void CounterDevice::DropClient() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
}

// Takes the mutex itself, so the caller must not hold it.
void CounterDevice::ForgetClient(std::deque<OutByte>& pending) {
  pending.clear();
  std::lock_guard lock(mutex_);
  engine_->Clear();
}

int CounterDevice::QueryCount() const {
  std::lock_guard lock(mutex_);
  return engine_ ? engine_->QueryCount() : 0;
}

int CounterDevice::ReadingCount() const {
  std::lock_guard lock(mutex_);
  return engine_ ? engine_->ReadingCount() : 0;
}

// Sends everything due in one write. Without a TCP client the due bytes are discarded, as a real
// counter's output would be with nobody listening.
bool CounterDevice::Deliver(std::deque<OutByte>& pending) {
  const TimePoint now = Clock::now();
  std::string batch;
  while (!pending.empty() && pending.front().Due <= now) {
    batch += pending.front().Byte;
    pending.pop_front();
  }
  if (batch.empty()) return true;
  // A counter does not wait for its reader: what the line cannot take is lost.
  if (!options_.Tcp)
    return port_.Write(batch.data(), batch.size()) >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  if (client_ >= 0 &&
      ::send(client_, batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
      errno != EAGAIN && errno != EWOULDBLOCK) {
    // A lost client is no reason to stop: true is returned and the listener waits for the next
    // one.
    DropClient();
    ForgetClient(pending);
  }
  return true;
}

void CounterDevice::Run() {
  std::deque<OutByte> pending;
  char buffer[512];
  for (;;) {
    std::vector<std::string> lines;
    TimePoint next;
    {
      std::lock_guard lock(mutex_);
      const auto out = engine_->Advance(Clock::now());
      pending.insert(pending.end(), out.begin(), out.end());
      // Lines are taken under the lock but reported after it is released, so a handler may call
      // QueryCount without deadlock.
      lines = engine_->TakeLines();
      next = engine_->NextEvent();
    }
    if (OnLine)
      for (const auto& line : lines) OnLine(line);

    if (!Deliver(pending)) return;
    // Paced bytes may fall due before the engine's next event, and the wait must end for whichever
    // comes first.
    if (!pending.empty()) next = std::min(next, pending.front().Due);

    timespec timeout{};
    timespec* timeoutPtr =
        PollTimeout(next != TimePoint::max() ? std::optional(next) : std::nullopt, timeout);
    // The line: the pty's master, or the client; on TCP also the listener.
    const int lineFd = options_.Tcp ? client_ : port_.MasterFd();
    // poll skips negative descriptors, so a client_ of -1 needs no special case.
    pollfd fds[3] = {{wake_.ReadFd(), POLLIN, 0}, {lineFd, POLLIN, 0}, {listen_, POLLIN, 0}};
    if (::ppoll(fds, options_.Tcp ? 3 : 2, timeoutPtr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake byte is never read; its presence alone ends the thread.
    if (fds[0].revents & POLLIN) return;
    if (options_.Tcp && (fds[2].revents & POLLIN)) {
      const int accepted = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted >= 0) {
        // One client at a time: the newest is the one at the bench, and
        // what the one before asked is not answered to it.
        if (client_ >= 0 && OnLine) OnLine("counter client replaced by a new one");
        DropClient();
        ForgetClient(pending);
        client_ = accepted;
        const int on = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (OnLine) OnLine("counter client connected");
      }
      // Polls afresh, because the events gathered for the client slot belong to the connection
      // just replaced.
      continue;
    }
    if (options_.Tcp) {
      if (client_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
        if (n > 0) {
          std::lock_guard lock(mutex_);
          engine_->Feed(std::string_view(buffer, static_cast<std::size_t>(n)), Clock::now());
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          DropClient();  // gone; the next client takes its place
          ForgetClient(pending);
          if (OnLine) OnLine("counter client went away");
        }
      }
      continue;
    }
    // Data is tested before hang-up, so bytes sent just before the far end closed are still read.
    if (fds[1].revents & POLLIN) {
      const ssize_t n = port_.Read(buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard lock(mutex_);
        engine_->Feed(std::string_view(buffer, static_cast<std::size_t>(n)), Clock::now());
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return;
      }
    } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      return;  // never spin on a dead line
    }
  }
}

}  // namespace sim
