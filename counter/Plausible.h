#pragma once

#include "counter/reading.h"

#include <QString>

#include <functional>

// Why a reading cannot be offered (as a typed entry would be refused), or
// empty when it can.
using TPlausible = std::function<QString(const counter::Reading &)>;
