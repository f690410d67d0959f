#pragma once
// The counter's address, as instrument software writes it: a VISA resource
// string, or the serial names the program has always taken. Plain C++, no
// Qt; the value types here go without the T of the program's components.
//
//   COM1 .. COM16, a device path (/dev/ttyUSB0, \\.\COM20), ASRLn::INSTR,
//   ASRL/dev/ttyUSB0::INSTR             the serial line (ASRLn is COMn)
//   TCPIP[board]::HOST[::PORT]::SOCKET  a raw SCPI socket, PORT 5025 when
//                                       left out; HOST a name, an IPv4
//                                       address or an IPv6 one in brackets
//   TCPIP[board]::HOST[::DEVICE]::INSTR VXI-11, DEVICE inst0 when left out,
//                                       any name passed on (gpib0,5);
//                                       hislipN is HiSLIP, through VISA
//   USB[board]::VID::PID::SERIAL[::INTERFACE]::INSTR
//                                       USBTMC; VID and PID in hex with 0x
//                                       or in decimal; SERIAL may hold
//                                       blanks or be empty (a device
//                                       without one)
//   any other VISA resource string      through a VISA library; GPIB's
//                                       board and primary address kept
//
// "::INSTR" may be left out wherever it ends a form, as VISA lets it
// (TCPIP0::HOST is TCPIP0::HOST::inst0::INSTR); SOCKET and the other
// classes are written out.
//
// Every resource string (the forms with "::") also keeps its text in
// resource, for a VISA library named in the setup, which serves them all.
//
// Keywords are read in any case, as VISA does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace counter {

enum class Transport { Serial, Tcp, Vxi11, Usbtmc, Visa };

struct Address
{
    Transport transport = Transport::Serial;
    std::string port;          // Serial: the COM name or the device path
    std::string host;          // Tcp: without brackets
    std::uint16_t tcpPort = 0; // Tcp
    std::string resource;      // every resource string, as given
    std::string device;        // Vxi11: the device name
    std::uint16_t vendorId = 0;  // Usbtmc
    std::uint16_t productId = 0; // Usbtmc
    std::string serial;          // Usbtmc
    int usbInterface = -1;       // Usbtmc: -1 when left out
    int gpibBoard = -1;          // Visa over GPIB: -1 when not GPIB
    int gpibPrimary = -1;        // Visa over GPIB: the primary address
};

inline constexpr const char *DefaultVxi11Device = "inst0";

inline constexpr std::uint16_t ScpiSocketPort = 5025;

// Surrounding blanks are dropped; nullopt when the text is none of the forms.
std::optional<Address> ParseAddress(std::string_view text);

} // namespace counter
