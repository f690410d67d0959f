#pragma once

#include "sim/CounterOptions.h"

#include <string>

namespace sim {

// Every switch of the emulator; the defaults make a well-behaved controller.
struct Options {
  CounterOptions Counter;      // --counter and its switches
  double Ppm = 0.0;            // crystal offset: fxtal = 114.285 MHz * (1 + Ppm / 1e6)
  // Warming up: the offset starts WarmupPpm away from Ppm and approaches it
  // as exp(-t / WarmupSeconds), t from the emulator's start.
  double WarmupPpm = 0.0;
  double WarmupSeconds = 60.0;
  // A crystal that jumps: JumpPpm further off from the JumpAfter-th
  // oscillator command on, as that command takes effect; 0 = never.
  int JumpAfter = 0;
  double JumpPpm = 0.0;
  bool Pacing = true;          // replies at 9600 8N1 line rate; false = all at once
  std::string EepromFile;      // load at start, save after every change; empty = none
  bool Silent = false;         // never answer "="
  int AckDelayMs = 0;          // "=" leaves this much later
  int DropAck = 0;             // every DropAck-th "=" is lost; 0 = none
  bool Junk = false;           // junk and NUL bytes before every reply
  int Flood = 0;               // this many junk bytes at once after the first command
  int ShortDump = -1;          // records in the dump reply; -1 = all 160
  int HangupAfter = 0;         // hang up after this many commands; 0 = never
  bool LongFirstText = false;  // the first RSSI text is 60 characters long

  // A stuck cell: a write to StuckAddress stores StuckValue instead (still "=").
  int StuckAddress = -1;   // -1 = none
  std::string StuckValue;  // 8 upper-case hex digits
};

}  // namespace sim
