#pragma once

// The emulator's counter as a VXI-11 instrument: device inst0 on the core
// channel (create_link, device_write, device_read, destroy_link; readstb
// and clear too), the abort channel on the same port, registered with the
// portmapper. ONC RPC over TCP with the XDR of libtirpc; one thread serves
// every connection, so a read waiting for its gate blocks no other link.

#include "sim/Counter.h"
#include "sim/Runner.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class Vxi11Server {
 public:
  // The engine is used under lock, as CounterDevice uses it.
  Vxi11Server(CounterEngine& engine, std::mutex& lock, std::function<void(const std::string&)> onLine);
  ~Vxi11Server();  // Stop()
  Vxi11Server(const Vxi11Server&) = delete;
  Vxi11Server& operator=(const Vxi11Server&) = delete;

  // Listens on host (any free port) and registers there with the local
  // portmapper; *error says why not.
  bool Start(const std::string& host, std::string* error);
  // Unregisters, closes every link; idempotent.
  void Stop();

  // The address in the program's form, TCPIP0::HOST::inst0::INSTR.
  std::string Address() const { return address_; }
  int Port() const { return port_; }

  // What each reply ends with besides END, in place of the counter's LF
  // (LF, CR or nothing); before Start.
  void EndRepliesWith(std::string end) { replyEnd_ = std::move(end); }

  // The instrument's own errors to show; before Start.
  void Fail(CounterOptions::Vxi11Fault fault) { fault_ = fault; }

  // Each reply in record fragments of this many bytes, 0 in one; before Start.
  void FragmentReplies(std::size_t bytes) { fragment_ = bytes; }

  // The device name it answers to; create_link for any other is refused.
  static constexpr const char* DeviceName = "inst0";

 private:
  struct Read;    // a device_read waiting for its reply
  struct Client;  // one TCP connection

  void Run();
  // The engine's bytes due by now into the output queue; when it next has more.
  TimePoint Advance();
  void Serve(Client& client, TimePoint now);
  bool HandleRecord(Client& client, const std::string& record, TimePoint now);
  // Answers the waiting reads that can be answered by now.
  void Answer(TimePoint now);
  void Reply(Client& client, unsigned xid, const std::string& body, unsigned acceptStat = 0);

  CounterEngine& engine_;
  std::mutex& lock_;
  const std::function<void(const std::string&)> onLine_;
  std::string address_;
  int port_ = 0;
  int listen_ = -1;
  bool registered_ = false;
  WakePipe wake_;
  std::thread runner_;
  // The runner's alone from here on.
  std::map<int, Client*> clients_;
  std::deque<OutByte> output_;  // the instrument's output queue
  int nextLink_ = 1;
  std::string replyEnd_ = "\n";
  CounterOptions::Vxi11Fault fault_ = CounterOptions::Vxi11Fault::None;
  bool ioErrorShown_ = false;
  std::size_t fragment_ = 0;
};

}  // namespace sim
