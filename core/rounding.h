#pragma once
// Rounding to a whole number, to nearest with ties to even, whatever the
// caller's rounding mode: nearbyint follows the mode set, so the mode is set
// for the call and the caller's put back after it.

#include <cfenv>
#include <cmath>

template <typename Real> Real NearestEven(Real v)
{
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const Real r = std::nearbyint(v);
    std::fesetround(mode);
    return r;
}
