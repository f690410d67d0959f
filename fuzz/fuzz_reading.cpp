// A counter's line read as a frequency. The first byte picks the unit of
// bare numbers, the rest is the line. Whatever the line, the parser gives a
// reading or a fault, never both; a reading is finite, and its entry text
// reads back as the same value to within the text's last decimal.

#include "counter/reading.h"
#include "fuzz/Require.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto bare = static_cast<counter::Unit>(data[0] % 4);
    const std::string_view line(reinterpret_cast<const char *>(data + 1), size - 1);
    const counter::ParsedLine parsed = counter::ParseReading(line, bare);
    FUZZ_REQUIRE(parsed.reading.has_value() == (parsed.fault == counter::LineFault::None));
    FUZZ_REQUIRE(parsed.unit.size() <= line.size());
    if (!parsed.reading)
        return 0;
    const si57x::Extended hz = parsed.reading->hz;
    FUZZ_REQUIRE(std::isfinite(hz));
    // Frequencies a counter can show; beyond them the text is only refused.
    if (std::fabs(hz) > 1e15L)
        return 0;
    const std::string text = counter::MhzText(*parsed.reading);
    FUZZ_REQUIRE(!text.empty());
    const std::size_t point = text.find('.');
    FUZZ_REQUIRE(point != std::string::npos);
    const std::size_t decimals = text.size() - point - 1;
    FUZZ_REQUIRE(decimals >= 6 && decimals <= 12);
    const si57x::Extended back = si57x::ParseDecimal(text, '.');
    const si57x::Extended halfStep = std::pow(si57x::Extended(10), -si57x::Extended(decimals)) / 2;
    FUZZ_REQUIRE(std::fabs(back - hz / 1000000) <= halfStep * (1 + 1e-9L) + std::fabs(hz) * 1e-18L);
    return 0;
}
