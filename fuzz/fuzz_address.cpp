// A counter's address as the operator types it. Whatever the text, the
// parser says which transport or refuses it; what it keeps holds together:
// a serial name or path without control bytes, a TCP host and port in range,
// a VISA resource of printable characters (a USB serial's inner blanks
// aside), each within the text given; a VXI-11 device name printable and
// within it too, a USB serial number empty or printable with blanks and
// within it; a GPIB primary address 0 to 30.

#include "counter/address.h"
#include "fuzz/Require.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<counter::Address> address = counter::ParseAddress(text);
    if (!address)
        return 0;
    const auto printable = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    };
    const auto printableWithBlanks = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    };
    switch (address->transport) {
    case counter::Transport::Serial:
        FUZZ_REQUIRE(!address->port.empty());
        FUZZ_REQUIRE(address->host.empty());
        // ASRLn::INSTR keeps its text for a VISA library; it is COMn, or the device path it names.
        FUZZ_REQUIRE(address->resource.empty() || address->port.compare(0, 3, "COM") == 0
                     || address->port[0] == '/' || address->port.compare(0, 4, "\\\\.\\") == 0);
        FUZZ_REQUIRE(std::none_of(address->port.begin(), address->port.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
        break;
    case counter::Transport::Tcp:
        FUZZ_REQUIRE(!address->host.empty() && printable(address->host));
        FUZZ_REQUIRE(address->host.find(':') == std::string::npos || text.find('[') != std::string_view::npos);
        FUZZ_REQUIRE(address->tcpPort > 0);
        FUZZ_REQUIRE(text.find(address->host) != std::string_view::npos);
        break;
    case counter::Transport::Vxi11:
        FUZZ_REQUIRE(!address->host.empty() && printable(address->host));
        FUZZ_REQUIRE(text.find(address->host) != std::string_view::npos);
        FUZZ_REQUIRE(!address->device.empty() && printable(address->device));
        FUZZ_REQUIRE(address->device == counter::DefaultVxi11Device
                     || text.find(address->device) != std::string_view::npos);
        break;
    case counter::Transport::Usbtmc:
        FUZZ_REQUIRE(printableWithBlanks(address->serial));
        FUZZ_REQUIRE(text.find(address->serial) != std::string_view::npos);
        FUZZ_REQUIRE(address->usbInterface >= -1 && address->usbInterface <= 255);
        break;
    case counter::Transport::Visa:
        FUZZ_REQUIRE(address->gpibPrimary >= -1 && address->gpibPrimary <= 30);
        FUZZ_REQUIRE((address->gpibPrimary < 0) == (address->gpibBoard < 0));
        break;
    }
    if (address->transport != counter::Transport::Serial) {
        FUZZ_REQUIRE(!address->resource.empty() && printableWithBlanks(address->resource));
        FUZZ_REQUIRE(address->resource.front() != ' ' && address->resource.back() != ' ');
        FUZZ_REQUIRE(address->transport == counter::Transport::Usbtmc || printable(address->resource));
        FUZZ_REQUIRE(address->resource.size() <= 255);
        FUZZ_REQUIRE(text.find(address->resource) != std::string_view::npos);
    }
    // The same text parses the same way again (no hidden state).
    const std::optional<counter::Address> again = counter::ParseAddress(text);
    FUZZ_REQUIRE(again && again->transport == address->transport && again->port == address->port
                 && again->host == address->host && again->tcpPort == address->tcpPort
                 && again->resource == address->resource && again->device == address->device
                 && again->vendorId == address->vendorId && again->productId == address->productId
                 && again->serial == address->serial && again->usbInterface == address->usbInterface
                 && again->gpibBoard == address->gpibBoard && again->gpibPrimary == address->gpibPrimary);
    return 0;
}
