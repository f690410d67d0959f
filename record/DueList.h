#pragma once
// The due dates of every radio in a record folder's logs.

#include "record/Due.h"
#include "record/Keeper.h"
#include "record/Policy.h"

#include <vector>

// Each radio of the keeper's logs, at the policy's interval and tolerance
// (12 months, 1 ppm where it says none).
std::vector<record::Due> RadiosDue(const TRecordKeeper &keeper, const TPolicy &policy);
