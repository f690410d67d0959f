#pragma once
// SHA-256 (FIPS 180-4) of a byte string, for the log's row hash; plain C++,
// so the record's core needs no library for it.

#include <string>
#include <string_view>

namespace record {

// The digest as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

} // namespace record
