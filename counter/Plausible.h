#pragma once

#include "counter/Failure.h"
#include "counter/reading.h"

#include <functional>

// Why a reading cannot be offered (as a typed entry would be refused), or
// no failure when it can.
using TPlausible = std::function<counter::TFailure(const counter::Reading &)>;
