// The log's date reader against the calendar of the standard library: a
// time is taken exactly when it has the form "2026-12-17T10:47:33+01:00"
// (or Z) and names a real day and time, and then as those seconds in UTC.

#include "fuzz/Require.h"
#include "record/History.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace {

bool Digits(const std::string &t, std::size_t at, std::size_t count, int &value)
{
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= t.size() || t[i] < '0' || t[i] > '9')
            return false;
        value = value * 10 + (t[i] - '0');
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string t(reinterpret_cast<const char *>(data), size);
    const std::optional<long long> seconds = record::UtcSeconds(t);

    int y, mo, d, h, mi, s, oh = 0, om = 0;
    bool shaped = (t.size() == 20 || t.size() == 25) && Digits(t, 0, 4, y) && t[4] == '-' && Digits(t, 5, 2, mo)
        && t[7] == '-' && Digits(t, 8, 2, d) && t[10] == 'T' && Digits(t, 11, 2, h) && t[13] == ':'
        && Digits(t, 14, 2, mi) && t[16] == ':' && Digits(t, 17, 2, s);
    int sign = 0;
    if (shaped && t.size() == 20 && t[19] == 'Z')
        sign = 1;
    else if (shaped && t.size() == 25 && (t[19] == '+' || t[19] == '-') && Digits(t, 20, 2, oh) && t[22] == ':'
             && Digits(t, 23, 2, om))
        sign = t[19] == '+' ? 1 : -1;
    using namespace std::chrono;
    const year_month_day day{year(y), month(unsigned(mo)), std::chrono::day(unsigned(d))};
    const bool valid = sign != 0 && day.ok() && h <= 23 && mi <= 59 && s <= 60 && oh <= 23 && om <= 59;
    FUZZ_REQUIRE(seconds.has_value() == valid);
    if (!valid)
        return 0;
    const long long expected
        = sys_days(day).time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + s - sign * (oh * 3600 + om * 60);
    FUZZ_REQUIRE(*seconds == expected);
    return 0;
}
