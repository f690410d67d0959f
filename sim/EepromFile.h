#pragma once

// The EEPROM as a text file, in the program's dump format: 160 lines of
// 2 upper-case hex address digits, "H ", the 8 characters of the record,
// each line ended by CR LF.

#include "sim/Engine.h"

#include <string>

namespace sim {

enum class LoadResult { Loaded, Missing, Invalid };

std::string FormatEepromFile(const Eeprom& records);

// Missing: no such file, records untouched. Invalid: *error says why.
LoadResult LoadEepromFile(const std::string& path, Eeprom& records, std::string* error);

// Written beside the target and renamed over it, so a crash mid-write
// never leaves half a file.
bool SaveEepromFile(const std::string& path, const Eeprom& records, std::string* error);

}  // namespace sim
