/*
 * Serves the counter to VXI-11 clients: RPC calls arrive over TCP, and their data goes to and from
 * the counter engine. A single runner thread does the work: each pass moves engine output into a
 * queue, answers the reads that can be finished, then waits in ppoll for input or the next due
 * time. Received bytes are joined into records, decoded, dispatched and answered on the same
 * connection. A read gets no reply when it arrives; it is parked with its client until a later
 * pass finds the data or its deadline passes. The engine is shared with other code and is called
 * only under the lock, while queue and clients are left to the runner until it has been joined.
 */
#include "sim/Vxi11Server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

namespace {

// ONC RPC (RFC 5531) and the VXI-11 core and abort channels, as the VXIbus
// Consortium's VXI-11 standard numbers them.
constexpr unsigned RpcCall = 0, RpcReply = 1, RpcVersion = 2;
constexpr unsigned MsgAccepted = 0;
// The accept status that ends the reply header. Of the failures, only ProgMismatch is followed by
// a body: the lowest and highest version served.
constexpr unsigned Success = 0, ProgUnavail = 1, ProgMismatch = 2, ProcUnavail = 3, GarbageArgs = 4;

// Both programs are served by the same listener, so HandleRecord tells them apart by number.
constexpr unsigned DeviceCore = 0x0607AF, DeviceAsync = 0x0607B0, DeviceVersion = 1;
enum CoreProc : unsigned {
  CreateLink = 10, DeviceWrite = 11, DeviceRead = 12, DeviceReadStb = 13, DeviceTrigger = 14,
  DeviceClear = 15, DeviceRemote = 16, DeviceLocal = 17, DeviceLock = 18, DeviceUnlock = 19,
  DeviceEnableSrq = 20, DeviceDoCmd = 22, DestroyLink = 23, CreateIntrChan = 25, DestroyIntrChan = 26,
};
constexpr unsigned DeviceAbort = 1;

// Device_ErrorCode.
constexpr int NoError = 0, DeviceNotAccessible = 3, InvalidLink = 4, NotSupported = 8, DeviceLocked = 11,
              IoTimeout = 15, IoError = 17, Aborted = 23;
// Device_Flags and the reasons a read ended.
constexpr unsigned FlagEnd = 0x08, FlagTermCharSet = 0x80;
// These are bits and can combine: an LF that is also the requested terminator gives 0x04 | 0x02 =
// 0x06. Answer uses 0 for a read that is not finished.
constexpr int ReasonRequestCount = 0x01, ReasonChar = 0x02, ReasonEnd = 0x04;

// Told to the client when it creates a link, then enforced on write data and on the size of a
// read.
constexpr unsigned MaxRecvSize = 65536;
// Limit for one record joined from its fragments, so that the lengths a client announces cannot
// make the buffers grow without bound.
constexpr std::size_t MaxRecord = 1 << 20;
// A counter's output queue: what nobody read is lost beyond this.
constexpr std::size_t MaxOutput = 4096;

// XDR over a record, with the opaque fields as strings.
class Decoder {
 public:
  // The XDR stream keeps a pointer into data_, which is why the record is copied here and why a
  // Decoder must not be copied or moved.
  explicit Decoder(const std::string& record)
      : data_(record) {
    xdrmem_create(&x_, data_.data(), static_cast<u_int>(data_.size()), XDR_DECODE);
  }
  ~Decoder() { xdr_destroy(&x_); }
  bool U(unsigned& v) { return xdr_u_int(&x_, &v); }
  bool I(int& v) { return xdr_int(&x_, &v); }
  // The length is checked against max before anything is allocated. xdr_opaque also skips the
  // padding to a multiple of four; without that the next field would be read from the wrong place.
  bool Opaque(std::string& out, unsigned max) {
    unsigned n = 0;
    if (!U(n) || n > max) return false;
    out.assign(n, '\0');
    return n == 0 || xdr_opaque(&x_, out.data(), n);
  }

 private:
  std::string data_;
  XDR x_;
};

class Encoder {
 public:
  // room is the caller's estimate of the encoded size. The 64 spare bytes take up padding: a read
  // reply asks for data + 12 and may need up to 3 more.
  explicit Encoder(std::size_t room) : data_(room + 64, '\0') {
    xdrmem_create(&x_, data_.data(), static_cast<u_int>(data_.size()), XDR_ENCODE);
  }
  ~Encoder() { xdr_destroy(&x_); }
  Encoder& U(unsigned v) { xdr_u_int(&x_, &v); return *this; }
  Encoder& I(int v) { xdr_int(&x_, &v); return *this; }
  // A length word, the bytes, then zeros up to a multiple of four: 5 bytes take 4 + 8 = 12. The
  // const_cast is needed because the same XDR call also decodes; when encoding it only reads.
  Encoder& Opaque(const std::string& bytes) {
    U(static_cast<unsigned>(bytes.size()));
    if (!bytes.empty()) xdr_opaque(&x_, const_cast<char*>(bytes.data()), static_cast<u_int>(bytes.size()));
    return *this;
  }
  // Cuts the buffer at the write position, dropping the unused zeros behind it.
  std::string Take() { return data_.substr(0, xdr_getpos(&x_)); }

 private:
  std::string data_;
  XDR x_;
};

// The body of replies that consist of an error code alone.
std::string Error(int code) { return Encoder(4).I(code).Take(); }

// Only tests whether something accepts a connection on the loopback port 111. Start asks this
// first so that a missing rpcbind gets a message of its own.
bool PortmapperRuns() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(111);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return up;
}

}  // namespace

// A device_read still owed its reply. The Xid is kept because the reply leaves in a later pass and
// must carry the number of the call it answers.
struct Vxi11Server::Read {
  unsigned Xid = 0;
  int Link = 0;
  std::size_t Size = 0;
  // Empty when the client set no terminator, so that NUL remains usable as one.
  std::optional<char> TermChar;
  TimePoint Deadline;
};

// Owned through the raw pointers in clients_: created in Run, deleted there or in Stop. Fd turns
// -1 to mark a connection for closing, while the map's key keeps the real descriptor.
struct Vxi11Server::Client {
  int Fd = -1;
  std::string In;      // bytes not yet a whole fragment
  std::string Record;  // the fragments of the record so far
  std::optional<Read> Waiting;
};

// engine and lock are kept by reference and must outlive the server.
Vxi11Server::Vxi11Server(CounterEngine& engine, std::mutex& lock,
                         std::function<void(const std::string&)> onLine)
    : engine_(engine), lock_(lock), onLine_(std::move(onLine)) {}

Vxi11Server::~Vxi11Server() { Stop(); }

// The thread starts last, because the runner uses the listener, the port and the wake pipe without
// a lock. Every failure goes through Stop, which undoes what was already opened.
bool Vxi11Server::Start(const std::string& host, std::string* error) {
  // Callers build the text, strerror(errno) included, before Stop makes system calls that could
  // change errno.
  const auto fail = [&](const std::string& what) {
    if (error) *error = what;
    Stop();
    return false;
  };
  if (!PortmapperRuns())
    return fail("no portmapper on this machine (start rpcbind) for the VXI-11 counter");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // Service "0" leaves the choice of port to the system; getsockname reads it back below, for the
  // registration and the abort port.
  if (const int rc = ::getaddrinfo(host.c_str(), "0", &hints, &found); rc != 0)
    return fail("cannot listen on " + host + ": " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  // Non-blocking, so that accept4 cannot stall the runner when a pending connection vanishes after
  // ppoll reported it.
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (listen_ < 0 || ::bind(listen_, found->ai_addr, found->ai_addrlen) < 0 || ::listen(listen_, 8) < 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &length) < 0)
    return fail("cannot listen on " + host + ": " + std::strerror(errno));
  port_ = ntohs(bound.sin_port);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
  address_ = std::string("TCPIP0::") + text + "::" + DeviceName + "::INSTR";
  // The newest emulator is the one at the bench: an earlier one's entry goes.
  pmap_unset(DeviceCore, DeviceVersion);
  pmap_unset(DeviceAsync, DeviceVersion);
  if (!pmap_set(DeviceCore, DeviceVersion, IPPROTO_TCP, static_cast<u_short>(port_)) ||
      !pmap_set(DeviceAsync, DeviceVersion, IPPROTO_TCP, static_cast<u_short>(port_)))
    return fail("the portmapper refused the VXI-11 counter's registration");
  registered_ = true;
  // Open sets the error text itself, so this path calls Stop directly instead of going through
  // fail.
  if (!wake_.Open(error)) {
    Stop();
    return false;
  }
  runner_ = std::thread([this] { Run(); });
  return true;
}

// Also reached from the destructor and from a failed Start, so each step first checks whether
// there is something to undo. The runner must be joined before the clients are freed, as it uses
// them without a lock.
void Vxi11Server::Stop() {
  if (runner_.joinable()) {
    // The value of the byte does not matter: Run ends as soon as the pipe is readable.
    wake_.Send('s');
    runner_.join();
  }
  for (auto& [fd, client] : clients_) {
    ::close(fd);
    delete client;
  }
  clients_.clear();
  if (registered_) {
    pmap_unset(DeviceCore, DeviceVersion);
    pmap_unset(DeviceAsync, DeviceVersion);
    registered_ = false;
  }
  if (listen_ >= 0) ::close(listen_);
  listen_ = -1;
}

// Fetches new engine output and returns the time of the next thing to do. The bytes carry due
// times that may lie ahead; Answer holds them back until then. The log lines are taken under the
// lock but passed on after it is released, so the callback does not hold up other users of the
// engine.
TimePoint Vxi11Server::Advance() {
  std::vector<std::string> lines;
  TimePoint next;
  {
    std::lock_guard guard(lock_);
    const auto out = engine_.Advance(Clock::now());
    output_.insert(output_.end(), out.begin(), out.end());
    lines = engine_.TakeLines();
    next = engine_.NextEvent();
  }
  while (output_.size() > MaxOutput) output_.pop_front();
  if (onLine_)
    for (const auto& line : lines) onLine_(line);
  if (!output_.empty()) next = std::min(next, output_.front().Due);
  return next;
}

void Vxi11Server::Run() {
  for (;;) {
    TimePoint next = Advance();
    const TimePoint now = Clock::now();
    Answer(now);
    // Reads still waiting after Answer are unfinished, so the earliest deadline limits the sleep.
    // Without it a read that gets no output would time out only when something else woke the
    // runner.
    for (const auto& [fd, client] : clients_)
      if (client->Waiting) next = std::min(next, client->Waiting->Deadline);

    // Entries 0 and 1 are fixed and clients start at index 2. The list is rebuilt each pass
    // because clients come and go; one accepted below is first polled in the next pass.
    std::vector<pollfd> fds{{wake_.ReadFd(), POLLIN, 0}, {listen_, POLLIN, 0}};
    for (const auto& [fd, client] : clients_) fds.push_back({fd, POLLIN, 0});
    timespec timeout{};
    // TimePoint::max() means nothing is scheduled; ppoll then waits without a limit.
    timespec* timeoutPtr = PollTimeout(next != TimePoint::max() ? std::optional(next) : std::nullopt, timeout);
    if (::ppoll(fds.data(), fds.size(), timeoutPtr, nullptr) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) return;
    if (fds[1].revents & POLLIN) {
      const int accepted = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted >= 0) {
        // Sends small replies at once instead of holding them until earlier data is acknowledged.
        const int on = 1;
        ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        clients_[accepted] = new Client{accepted, {}, {}, {}};
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const auto it = clients_.find(fds[i].fd);
      if (it == clients_.end()) continue;
      Client& client = *it->second;
      // An abort served for another client earlier in this loop can mark this one, when the reply
      // to its read cannot be sent.
      if (client.Fd < 0) continue;  // closed below
      char buffer[4096];
      // One buffer per client and pass; if more is pending, the next ppoll returns at once, so a
      // busy client does not hold up the others.
      const ssize_t n = ::recv(client.Fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        client.In.append(buffer, static_cast<std::size_t>(n));
        Serve(client, Clock::now());
        continue;
      }
      // Zero bytes, meaning the peer has closed, and real errors go on to the close below; a read
      // still waiting goes with the client.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      ::close(it->first);
      delete it->second;
      clients_.erase(it);
    }
    // Closed by Serve: a client whose records made no sense.
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (it->second->Fd < 0) {
        ::close(it->first);
        delete it->second;
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Handles every complete fragment in In and leaves a partial one for the next recv. A header of
// 0x8000002C announces a last fragment of 44 bytes.
void Vxi11Server::Serve(Client& client, TimePoint now) {
  // Record marking: a 4-byte header per fragment, its top bit on the last.
  while (client.In.size() >= 4) {
    unsigned header = 0;
    std::memcpy(&header, client.In.data(), 4);
    header = ntohl(header);
    const std::size_t length = header & 0x7FFFFFFFu;
    // Checked before the fragment has arrived, so an oversized one ends the connection instead of
    // being collected first.
    if (client.Record.size() + length > MaxRecord) {
      client.Fd = -1;
      return;
    }
    if (client.In.size() < 4 + length) return;
    client.Record.append(client.In, 4, length);
    client.In.erase(0, 4 + length);
    if (header & 0x80000000u) {
      // Empties the client's buffer along with the move, so the next record starts from nothing.
      const std::string record = std::exchange(client.Record, {});
      if (!HandleRecord(client, record, now)) {
        client.Fd = -1;
        return;
      }
    }
  }
}

// False means that the bytes are not a usable RPC call, and Serve gives up the connection. Errors
// that can be expressed in a reply are answered and return true, so the client can go on.
bool Vxi11Server::HandleRecord(Client& client, const std::string& record, TimePoint now) {
  Decoder in(record);
  unsigned xid = 0, type = 0, rpcVersion = 0, program = 0, version = 0, procedure = 0, flavor = 0;
  std::string credentials, verifier;
  // Credentials and verifier are decoded to reach the arguments behind them; 400 bytes is the most
  // ONC RPC allows for each.
  if (!in.U(xid) || !in.U(type) || type != RpcCall || !in.U(rpcVersion) || !in.U(program) ||
      !in.U(version) || !in.U(procedure) || !in.U(flavor) || !in.Opaque(credentials, 400) ||
      !in.U(flavor) || !in.Opaque(verifier, 400))
    return false;
  if (rpcVersion != RpcVersion) return false;
  if (program != DeviceCore && program != DeviceAsync) {
    Reply(client, xid, {}, ProgUnavail);
    return true;
  }
  if (version != DeviceVersion) {
    Reply(client, xid, Encoder(8).U(DeviceVersion).U(DeviceVersion).Take(), ProgMismatch);
    return true;
  }
  if (procedure == 0) {  // the null procedure: a ping
    Reply(client, xid, {});
    return true;
  }
  const auto garbage = [&] {
    Reply(client, xid, {}, GarbageArgs);
    return true;
  };
  // Aborts may come over a different connection from the read they end, so the link is searched
  // for among all clients. An abort that finds no waiting read still succeeds.
  if (program == DeviceAsync) {
    int link = 0;
    if (procedure != DeviceAbort) {
      Reply(client, xid, {}, ProcUnavail);
      return true;
    }
    if (!in.I(link)) return garbage();
    // The read in progress on that link ends now.
    for (auto& [fd, other] : clients_)
      if (other->Waiting && other->Waiting->Link == link) {
        // The aborted read is answered under its own Xid, on its own connection. Output it was
        // waiting for stays queued.
        Reply(*other, other->Waiting->Xid, Encoder(8).I(Aborted).I(0).Opaque({}).Take());
        other->Waiting.reset();
      }
    Reply(client, xid, Error(NoError));
    return true;
  }

  switch (procedure) {
    case CreateLink: {
      int clientId = 0, lockDevice = 0;
      unsigned lockTimeout = 0;
      std::string device;
      if (!in.I(clientId) || !in.I(lockDevice) || !in.U(lockTimeout) || !in.Opaque(device, 256)) return garbage();
      if (device != DeviceName) {
        if (onLine_) onLine_("counter VXI-11 link to " + Printable(device) + " refused: no such device");
        Reply(client, xid, Encoder(16).I(DeviceNotAccessible).I(0).U(0).U(0).Take());
        return true;
      }
      // Link numbers count up across all connections; the other core procedures accept those with
      // 0 < link < nextLink_.
      const int link = nextLink_++;
      if (onLine_) onLine_("counter VXI-11 link " + std::to_string(link) + " to " + DeviceName);
      // The third field is the port of the abort channel, here the same listener; the last is the
      // most data one write may carry.
      Reply(client, xid, Encoder(16).I(NoError).I(link).U(static_cast<unsigned>(port_)).U(MaxRecvSize).Take());
      return true;
    }
    case DeviceWrite: {
      int link = 0;
      unsigned ioTimeout = 0, lockTimeout = 0, flags = 0;
      std::string data;
      if (!in.I(link) || !in.U(ioTimeout) || !in.U(lockTimeout) || !in.U(flags) || !in.Opaque(data, MaxRecvSize))
        return garbage();
      if (link <= 0 || link >= nextLink_) {
        Reply(client, xid, Encoder(8).I(InvalidLink).U(0).Take());
        return true;
      }
      // The simulated lock is tested before Feed, so a refused write leaves the engine untouched.
      if (fault_ == CounterOptions::Vxi11Fault::Locked) {
        if (onLine_) onLine_("counter VXI-11 write refused: locked by another link");
        Reply(client, xid, Encoder(8).I(DeviceLocked).U(0).Take());
        return true;
      }
      {
        std::lock_guard guard(lock_);
        // A message ends at END; the counter's parser takes its LF too.
        engine_.Feed(data, now);
        // Data "X" with END is fed as "X" and then LF; "X\n" gets no second LF, and empty data
        // gives a lone LF. Without END nothing is added, so a message can be spread over several
        // writes.
        if ((flags & FlagEnd) && (data.empty() || data.back() != '\n')) engine_.Feed("\n", now);
      }
      // Counts the client's own bytes, not an LF added above. Sent after the lock is released, so
      // a slow client does not block the engine.
      Reply(client, xid, Encoder(8).I(NoError).U(static_cast<unsigned>(data.size())).Take());
      return true;
    }
    case DeviceRead: {
      int link = 0, termChar = 0;
      unsigned size = 0, ioTimeout = 0, lockTimeout = 0, flags = 0;
      if (!in.I(link) || !in.U(size) || !in.U(ioTimeout) || !in.U(lockTimeout) || !in.U(flags) || !in.I(termChar))
        return garbage();
      if (link <= 0 || link >= nextLink_) {
        Reply(client, xid, Encoder(12).I(InvalidLink).I(0).Opaque({}).Take());
        return true;
      }
      if (fault_ == CounterOptions::Vxi11Fault::Locked ||
          (fault_ == CounterOptions::Vxi11Fault::IoError && !ioErrorShown_)) {
        const bool locked = fault_ == CounterOptions::Vxi11Fault::Locked;
        // The I/O error fault fails one read and lets later ones through; the locked fault refuses
        // each read.
        ioErrorShown_ = !locked;
        if (onLine_) onLine_(locked ? "counter VXI-11 read refused: locked by another link" : "counter VXI-11 I/O error");
        Reply(client, xid, Encoder(12).I(locked ? DeviceLocked : IoError).I(0).Opaque({}).Take());
        return true;
      }
      Read read;
      read.Xid = xid;
      read.Link = link;
      // A size of 0 becomes 1: Answer compares after counting a byte, so a limit of 0 would never
      // match.
      read.Size = std::clamp<std::size_t>(size, 1, MaxRecvSize);
      if (flags & FlagTermCharSet) read.TermChar = static_cast<char>(termChar);
      // An instrument whose own time-out is shorter than the client's.
      if (fault_ == CounterOptions::Vxi11Fault::Timeout) ioTimeout = std::min(ioTimeout, 100u);
      // With a time-out of 0 the deadline is already reached in the next pass: the read then gets
      // the output that completes it, or a time-out.
      read.Deadline = now + std::chrono::milliseconds(ioTimeout);
      // One request at a time on a connection, as a client sends them.
      client.Waiting = read;
      // No reply yet: the next pass of Run fetches output and lets Answer finish the read if it
      // can.
      return true;
    }
    case DestroyLink: {
      int link = 0;
      if (!in.I(link)) return garbage();
      if (client.Waiting && client.Waiting->Link == link) client.Waiting.reset();
      Reply(client, xid, Error(link > 0 && link < nextLink_ ? NoError : InvalidLink));
      return true;
    }
    case DeviceReadStb: {
      // Message available (bit 4) while output waits.
      const bool available = !output_.empty() && output_.front().Due <= now;
      Reply(client, xid, Encoder(8).I(NoError).U(available ? 0x10u : 0u).Take());
      return true;
    }
    case DeviceClear: {
      // The instrument's message exchange starts again: nothing asked before is answered.
      std::lock_guard guard(lock_);
      engine_.Clear();
      // These bytes have already left the engine, so clearing the engine alone would still let
      // them answer a later read.
      output_.clear();
      if (onLine_) onLine_("counter VXI-11 device clear");
      Reply(client, xid, Error(NoError));
      return true;
    }
    // Known procedures without an implementation: the RPC call itself succeeds and the device
    // error says no. Numbers outside the protocol get ProcUnavail instead.
    case DeviceTrigger:
    case DeviceRemote:
    case DeviceLocal:
    case DeviceLock:
    case DeviceUnlock:
    case DeviceEnableSrq:
    case CreateIntrChan:
    case DestroyIntrChan:
      Reply(client, xid, Error(NotSupported));
      return true;
    // This reply has a data field after the error code, so Error alone would be too short for the
    // client to decode.
    case DeviceDoCmd:
      Reply(client, xid, Encoder(8).I(NotSupported).Opaque({}).Take());
      return true;
    default:
      Reply(client, xid, {}, ProcUnavail);
      return true;
  }
}

// All clients share one output queue, and what one read takes is gone for the others. Bytes are
// removed only when a read completes; until then each pass scans again from the front. With a size
// of 3, a queued "12.5\n" gives "12." with the count reason, and the next read gets the rest with
// END.
void Vxi11Server::Answer(TimePoint now) {
  for (auto& [fd, client] : clients_) {
    if (!client->Waiting) continue;
    const Read& read = *client->Waiting;
    // The due bytes, up to and with the line's end, or as many as asked.
    std::size_t take = 0;
    int reason = 0;
    while (take < output_.size() && output_[take].Due <= now) {
      const char c = output_[take].Byte;
      ++take;
      if (c == '\n') {
        reason = ReasonEnd | (read.TermChar == '\n' ? ReasonChar : 0);
        break;
      }
      if (read.TermChar && c == *read.TermChar) {
        reason = ReasonChar;
        break;
      }
      if (take == read.Size) {
        reason = ReasonRequestCount;
        break;
      }
    }
    // Reason 0 means that the due bytes do not complete the read. It waits on until its deadline,
    // then gets IoTimeout without data, and a partial line stays queued for the next read.
    if (reason == 0 && now < read.Deadline) continue;
    if (reason == 0 && onLine_) onLine_("counter VXI-11 read timed out");
    std::string data;
    if (reason != 0) {
      for (std::size_t i = 0; i < take; ++i) data += output_[i].Byte;
      // The queue ends a line with LF, and the client gets replyEnd_ in its place. data may change
      // length by this, so the erase below counts queue bytes with take.
      if ((reason & ReasonEnd) && !data.empty() && data.back() == '\n') data.replace(data.size() - 1, 1, replyEnd_);
      output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(take));
    }
    Reply(*client, read.Xid, Encoder(data.size() + 12).I(reason ? NoError : IoTimeout).I(reason).Opaque(data).Take());
    client->Waiting.reset();
  }
}

// body must already be XDR encoded. A client marked for closing is skipped, so callers need not
// check. The header is six words, 24 bytes: xid, reply, accepted, verifier flavor and length, and
// the accept status.
void Vxi11Server::Reply(Client& client, unsigned xid, const std::string& body, unsigned acceptStat) {
  if (client.Fd < 0) return;
  // Accepted, with a null verifier.
  const std::string head = Encoder(24).U(xid).U(RpcReply).U(MsgAccepted).U(0).U(0).U(acceptStat).Take();
  const std::string message = head + body;
  // Record marking: a 4-byte mark per fragment, its top bit on the last.
  const std::size_t piece = fragment_ > 0 ? fragment_ : message.size();
  std::string bytes;
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t n = std::min(piece, message.size() - at);
    // Advanced before the mark is made, so that reaching the message's end identifies the last
    // fragment. A 28-byte message in pieces of 10 gets the marks 0x0000000A, 0x0000000A and
    // 0x80000008.
    at += n;
    const unsigned mark =
        htonl((at == message.size() ? 0x80000000u : 0u) | static_cast<unsigned>(n));
    bytes.append(reinterpret_cast<const char*>(&mark), 4);
    bytes.append(message, at - n, n);
  }
  // Replies are small; a client that cannot take one is gone.
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    const ssize_t n = ::send(client.Fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Waits up to a second for room in the socket; the runner serves nobody else meanwhile.
      pollfd out{client.Fd, POLLOUT, 0};
      if (::poll(&out, 1, 1000) > 0) continue;
    }
    // Only marks the client: callers still hold references to it or are iterating over the map, so
    // Run closes and deletes it later.
    client.Fd = -1;
    return;
  }
}

}  // namespace sim
