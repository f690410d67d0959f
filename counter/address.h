#pragma once
// The counter's address, as instrument software writes it: a VISA resource
// string, or the serial names the program has always taken. Plain C++, no
// Qt; the value types here go without the T of the program's components.
//
//   COM1 .. COM16, a device path (/dev/ttyUSB0, \\.\COM20), ASRLn::INSTR
//                                       the serial line (ASRLn is COMn)
//   TCPIP[board]::HOST[::PORT]::SOCKET  a raw SCPI socket, PORT 5025 when
//                                       left out; HOST a name, an IPv4
//                                       address or an IPv6 one in brackets
//   any other VISA resource string      through a VISA library
//
// Keywords are read in any case, as VISA does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace counter {

enum class Transport { Serial, Tcp, Visa };

struct Address
{
    Transport transport = Transport::Serial;
    std::string port;          // Serial: the COM name or the device path
    std::string host;          // Tcp: without brackets
    std::uint16_t tcpPort = 0; // Tcp
    std::string resource;      // Visa: the resource string as given
};

inline constexpr std::uint16_t ScpiSocketPort = 5025;

// Surrounding blanks are dropped; nullopt when the text is none of the forms.
std::optional<Address> ParseAddress(std::string_view text);

} // namespace counter
