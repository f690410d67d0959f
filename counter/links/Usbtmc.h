#pragma once

#include "counter/Failure.h"
#include "counter/address.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace usbtmc {

struct TDevice
{
    std::string Name; // usbtmcN
    std::string Path; // its device file
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
    std::string Serial;
    int Interface = 0;
};

// Every USBTMC device the kernel drives now, in the order of their names.
std::vector<TDevice> Devices();

// Its address: USB0::0xVVVV::0xPPPP::SERIAL[::INTERFACE]::INSTR, the
// interface only when it is not 0.
std::string ResourceOf(const TDevice &device);

// Its "*IDN?" answer within timeoutMs (the kernel's driver may take its own
// time-out longer), empty when none.
std::string AskIdentity(const TDevice &device, int timeoutMs);

// The text for a device file that cannot be opened: the system's reason,
// and for a permission fault the way out.
QString OpenFailure(int error);

// The udev rule the package installs.
inline constexpr const char *UdevRule = "/usr/lib/udev/rules.d/60-si571setup-usbtmc.rules";

} // namespace usbtmc
