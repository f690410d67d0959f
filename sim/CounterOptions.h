#pragma once

#include <string>

namespace sim {

// The frequency counter on a second pseudo-terminal, reading the radio's
// output: the set last programmed.
struct CounterOptions {
  bool Enabled = false;    // --counter
  bool Stream = false;     // a line per gate instead of answers to "READ?"
  double GateS = 1.0;      // gate time in seconds
  double NoiseHz = 0.0;    // standard deviation of a reading
  bool Silent = false;     // never answers, never prints
  bool Garbage = false;    // lines without a number
  bool WrongUnit = false;  // left in period mode: seconds, not hertz
  std::string IdentityText;  // its "*IDN?" answer (--counter-identity); empty: Identity
  // Served on TCP instead of a pseudo-terminal (--counter-tcp): one client
  // at a time, the next replacing it. Port 0 takes a free one.
  bool Tcp = false;
  // Served as a VXI-11 instrument instead (--counter-vxi11), on TcpHost,
  // registered with the portmapper.
  bool Vxi11 = false;
  // What a VXI-11 reply ends with besides END (--counter-vxi11-end): LF,
  // CR alone, or nothing, as instruments do.
  std::string Vxi11End = "\n";
  std::string TcpHost = "127.0.0.1";
  int TcpPort = 0;
  // A VXI-11 instrument's own errors (--counter-vxi11-fault): every write
  // and read refused as locked by another link (error 11); every read
  // ended by its own time-out of 0.1 s, the reply still coming (15); the
  // first read failing with an I/O error (17).
  enum class Vxi11Fault { None, Locked, Timeout, IoError };
  Vxi11Fault Vxi11Faults = Vxi11Fault::None;
  // Every VXI-11 reply in record fragments of this many bytes, the top bit
  // on the last one's mark (--counter-vxi11-fragments), as an RPC stack may
  // send it; 0: each reply in one.
  int Vxi11Fragments = 0;
};

}  // namespace sim
