/*
 * Turns the text a user gives for an instrument into an Address that names the transport and its
 * parameters, or into nothing when the text is malformed. Plain port names and device paths are
 * settled first; anything else is split at "::" and handed to the parser for its interface and
 * resource class. Forms with no parser of their own but a valid resource shape become VISA
 * addresses. The helpers work on views into the caller's text, and what goes into the Address is
 * copied, so the result does not depend on that text. There is no shared state and no input or
 * output.
 */
#include "counter/address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace counter {

namespace {

// Plain range tests, unlike std::isdigit, do not depend on the locale and accept a negative char
// without undefined behaviour.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAlnum(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::string Upper(std::string_view s)
{
    std::string u(s);
    // The cast matters: std::toupper is undefined for a negative value, which a byte above 0x7F
    // can be as a plain char.
    for (char &c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// A decimal number, no sign, within [low, high].
std::optional<unsigned> Number(std::string_view s, unsigned low, unsigned high)
{
    // At most five digits, so the sum below cannot exceed 99999 and cannot overflow. Leading zeros
    // pass; callers that mind them check for themselves.
    if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), IsDigit))
        return std::nullopt;
    unsigned v = 0;
    for (char c : s)
        v = v * 10 + unsigned(c - '0');
    if (v < low || v > high)
        return std::nullopt;
    return v;
}

// The fields between "::"; an IPv6 address in brackets is one field.
std::vector<std::string_view> Split(std::string_view s)
{
    std::vector<std::string_view> parts;
    for (;;) {
        // The search starts at the closing bracket, so the "::" inside an address is skipped:
        // "TCPIP::[fe80::1]::INSTR" gives TCPIP, [fe80::1] and INSTR. A bracket that is never
        // closed gets no such treatment.
        std::size_t from = 0;
        if (!s.empty() && s.front() == '[') {
            const std::size_t close = s.find(']');
            if (close != std::string_view::npos)
                from = close;
        }
        const std::size_t sep = s.find("::", from);
        if (sep == std::string_view::npos) {
            // The rest is added even when empty, so the result has at least one field and front()
            // and back() are valid for the caller.
            parts.push_back(s);
            return parts;
        }
        parts.push_back(s.substr(0, sep));
        s.remove_prefix(sep + 2);
    }
}

// "COM1" .. "COM16": the names the port map knows.
bool IsComName(std::string_view s)
{
    const std::string u = Upper(s);
    // The test for '0' refuses "COM0" and "COM01", the latter of which Number alone would take as
    // 1.
    return u.size() > 3 && u.compare(0, 3, "COM") == 0 && u[3] != '0' && Number(u.substr(3), 1, 16).has_value();
}

bool IsDevicePath(std::string_view s)
{
    return s.size() > 1 && (s[0] == '/' || s.substr(0, 4) == "\\\\.\\");
}

bool IsIpv4(std::string_view s)
{
    int parts = 0;
    for (;;) {
        const std::size_t dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        // A leading zero is refused because some resolvers read such a part as octal: 010 would be
        // 8 to them and 10 to others.
        if (part.size() > 1 && part[0] == '0')
            return false;
        if (!Number(part, 0, 255))
            return false;
        ++parts;
        // Counted only at the last part, so "1.2.3" and "1.2.3.4.5" both fail here.
        if (dot == std::string_view::npos)
            return parts == 4;
        s.remove_prefix(dot + 1);
    }
}

bool IsIpv6(std::string_view s)
{
    // The system's resolver reads it; here only what may stand in one.
    if (s.size() < 2 || s.size() > 45 || s.find(':') == std::string_view::npos)
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return IsHex(c) || c == ':' || c == '.'; });
}

// A host name: labels of letters, digits and inner hyphens, dot-separated.
bool IsHostName(std::string_view s)
{
    if (s.empty() || s.size() > 253)
        return false;
    for (;;) {
        const std::size_t dot = s.find('.');
        const std::string_view label = s.substr(0, dot);
        // An empty label covers a leading dot, "a..b" and a lone "."; the underscore is let
        // through as well.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-'
            || !std::all_of(label.begin(), label.end(), [](char c) { return IsAlnum(c) || c == '-' || c == '_'; }))
            return false;
        if (dot == std::string_view::npos)
            return true;
        s.remove_prefix(dot + 1);
        if (s.empty())
            return true; // a trailing dot: fully qualified
    }
}

// "TCPIP", "GPIB", ... followed by an optional board number.
bool HasInterface(std::string_view first, std::string_view keyword)
{
    const std::string u = Upper(first);
    if (u.compare(0, keyword.size(), keyword) != 0)
        return false;
    // What follows the keyword must be a number or nothing, so "GPIB-VXI0" does not pass as GPIB:
    // "-VXI0" is no board.
    const std::string_view board = std::string_view(u).substr(keyword.size());
    return board.empty() || Number(board, 0, 65535).has_value();
}

// HOST of a TCPIP resource, without its brackets; nullopt when it is none.
std::optional<std::string_view> Host(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!IsIpv6(host))
            return std::nullopt;
    } else if (!IsIpv4(host) && !(IsHostName(host) && !std::all_of(host.begin(), host.end(), [](char c) {
                                      return IsDigit(c) || c == '.';
                                  }))) {
        return std::nullopt;
    }
    return host;
}

std::optional<Address> Socket(const std::vector<std::string_view> &parts)
{
    // TCPIP[board]::HOST[::PORT]::SOCKET
    if (parts.size() != 3 && parts.size() != 4)
        return std::nullopt;
    const std::optional<std::string_view> host = Host(parts[1]);
    if (!host)
        return std::nullopt;
    // Used when the port is left out, as in "TCPIP::host::SOCKET".
    std::uint16_t port = ScpiSocketPort;
    if (parts.size() == 4) {
        const auto n = Number(parts[2], 1, 65535);
        if (!n)
            return std::nullopt;
        port = std::uint16_t(*n);
    }
    Address a;
    a.transport = Transport::Tcp;
    a.host = std::string(*host);
    a.tcpPort = port;
    return a;
}

// A resource class VISA defines, in any case.
bool IsResourceClass(std::string_view field)
{
    static constexpr std::array<std::string_view, 7> classes
        = {"INSTR", "SOCKET", "RAW", "INTFC", "BACKPLANE", "SERVANT", "MEMACC"};
    const std::string u = Upper(field);
    return std::find(classes.begin(), classes.end(), u) != classes.end();
}

// Any other resource string: an interface with its board, then fields of
// printable characters, the last one a resource class (INSTR when left out).
bool IsVisaResource(std::string_view text, const std::vector<std::string_view> &parts)
{
    static constexpr std::array<std::string_view, 7> interfaces
        = {"GPIB-VXI", "GPIB", "VXI", "ASRL", "TCPIP", "USB", "PXI"};
    // Callers may index parts[1] once this has returned true.
    if (parts.size() < 2 || text.size() > 255)
        return false;
    if (!std::any_of(interfaces.begin(), interfaces.end(),
                     [&](std::string_view k) { return HasInterface(parts.front(), k); }))
        return false;
    for (std::string_view part : parts)
        if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
            return false;
    return true;
}

bool Printable(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// TCPIP[board]::HOST[::DEVICE]::INSTR, VXI-11 unless DEVICE is hislipN.
std::optional<Address> Instrument(const std::vector<std::string_view> &parts)
{
    if (parts.size() != 3 && parts.size() != 4)
        return std::nullopt;
    const std::optional<std::string_view> host = Host(parts[1]);
    if (!host)
        return std::nullopt;
    Address a;
    a.transport = Transport::Vxi11;
    a.host = std::string(*host);
    // Stands when DEVICE is left out; a given one replaces it below.
    a.device = DefaultVxi11Device;
    if (parts.size() == 4) {
        if (!Printable(parts[2]) || parts[2].size() > 64)
            return std::nullopt;
        a.device = std::string(parts[2]);
        // Just the first six letters decide, in any case: "hislip0" goes to VISA, "inst0" stays
        // with VXI-11. The device name is kept as typed either way.
        const std::string u = Upper(parts[2]);
        if (u.compare(0, 6, "HISLIP") == 0)
            a.transport = Transport::Visa;
    }
    return a;
}

// A USB id: 0x and up to 4 hex digits, or decimal, at most 0xFFFF.
std::optional<std::uint16_t> UsbId(std::string_view s)
{
    unsigned v = 0;
    // A bare "0x" is too short for this branch and then fails as a decimal number.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        if (s.size() > 4 || !std::all_of(s.begin(), s.end(), IsHex))
            return std::nullopt;
        // Setting bit 0x20 turns 'A' to 'F' into lower case, so one subtraction serves both.
        // "0xFF" runs 15, then 15 * 16 + 15 = 255, the same id as decimal "255".
        for (char c : s)
            v = v * 16 + unsigned(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        return std::uint16_t(v);
    }
    const auto n = Number(s, 0, 0xFFFF);
    if (!n)
        return std::nullopt;
    return std::uint16_t(*n);
}

// USB[board]::VID::PID::SERIAL[::INTERFACE]::INSTR
std::optional<Address> Usb(const std::vector<std::string_view> &parts)
{
    if (parts.size() != 5 && parts.size() != 6)
        return std::nullopt;
    const auto vendor = UsbId(parts[1]);
    const auto product = UsbId(parts[2]);
    // A serial may be empty (a device without one) or hold blanks.
    const std::string_view serial = parts[3];
    if (!vendor || !product || serial.size() > 128
        || !std::all_of(serial.begin(), serial.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return std::nullopt;
    Address a;
    a.transport = Transport::Usbtmc;
    a.vendorId = *vendor;
    a.productId = *product;
    a.serial = std::string(serial);
    // The sixth field is the interface number; without it usbInterface keeps the default from
    // Address.
    if (parts.size() == 6) {
        const auto n = Number(parts[4], 0, 255);
        if (!n)
            return std::nullopt;
        a.usbInterface = int(*n);
    }
    return a;
}

} // namespace

std::optional<Address> ParseAddress(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;

    // Comes before the split and the length limit, so a path is taken whole, even with "::" in it
    // or longer than 255 characters. The name is kept as typed and resource is not set.
    if (IsComName(text) || IsDevicePath(text)) {
        // The cast keeps bytes from 0x80 up, as in a UTF-8 path, from counting as negative and so
        // as control characters.
        if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            return std::nullopt;
        Address a;
        a.port = std::string(text);
        return a;
    }

    // VISA's own limit on a resource string.
    if (text.size() > 255)
        return std::nullopt;
    std::vector<std::string_view> parts = Split(text);
    // "::INSTR" may be left out, as VISA lets it.
    const bool bare = parts.size() == 1;
    // From here the last field is a resource class, and the parsers can count fields with INSTR
    // included. The added field is not written back to text.
    if (!IsResourceClass(parts.back()))
        parts.push_back("INSTR");
    const std::string last = Upper(parts.back());
    if (parts.size() == 2 && last == "INSTR" && Upper(parts[0]).compare(0, 4, "ASRL") == 0) {
        // Upper keeps the length, so the four letters matched above are the first four here too.
        const std::string_view board = parts[0].substr(4);
        Address a;
        if (IsDevicePath(board)
            && std::all_of(board.begin(), board.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; })) {
            a.port = std::string(board); // ASRL/dev/ttyUSB0: the device itself
        } else {
            // "ASRL3::INSTR" becomes COM3, and so does a bare "ASRL3". "ASRL17" becomes COM17,
            // which IsComName refuses.
            const std::string com = "COM" + Upper(board);
            if (board.empty() || !IsComName(com))
                return std::nullopt;
            a.port = com;
        }
        a.resource = std::string(text);
        return a;
    }
    // The first branch that matches decides: a TCPIP or USB text that its own parser refuses is
    // not tried again as a general VISA resource. Other classes, such as USB with RAW, do reach
    // that branch. A lone interface such as "GPIB0" is refused through bare.
    std::optional<Address> native;
    if (HasInterface(parts.front(), "TCPIP") && last == "SOCKET")
        native = Socket(parts);
    else if (HasInterface(parts.front(), "TCPIP") && last == "INSTR")
        native = Instrument(parts);
    else if (HasInterface(parts.front(), "USB") && last == "INSTR")
        native = Usb(parts);
    else if (!bare && IsVisaResource(text, parts)) {
        native = Address();
        native->transport = Transport::Visa;
        if (HasInterface(parts.front(), "GPIB") && !HasInterface(parts.front(), "GPIB-VXI") && last == "INSTR") {
            // GPIB[board]::PRIMARY[::SECONDARY]: for the gateway's form of it.
            const std::string board = Upper(parts.front()).substr(4);
            const auto primary = Number(parts[1], 0, 30);
            // "GPIB1::22::INSTR" gives board 1 and primary 22. Without a primary from 0 to 30 the
            // text is still a VISA address, with the GPIB fields left at their defaults.
            if (primary) {
                // Number cannot come back empty here, since HasInterface has already accepted the
                // same board within the same range.
                native->gpibBoard = board.empty() ? 0 : int(*Number(board, 0, 65535));
                native->gpibPrimary = int(*primary);
            }
        }
    }
    // The trimmed text as typed, without an INSTR that was added above.
    if (native)
        native->resource = std::string(text);
    return native;
}

} // namespace counter
