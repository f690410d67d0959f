#pragma once
// The due dates of every radio in a record folder's logs.

#include "record/Due.h"
#include "record/Keeper.h"
#include "record/Policy.h"

#include <vector>

// Each radio of the keeper's logs, at the policy's interval and tolerance
// (12 months, 1 ppm where it says none).
// A radio's own interval (set below) goes before the policy's.
std::vector<record::Due> RadiosDue(const TRecordKeeper &keeper, const TPolicy &policy,
                                   std::vector<std::string> *problems = nullptr);

// Sets a radio's own interval in radio-intervals.csv of folder, under the
// log's lock; false with why.
bool SetRadioInterval(const QString &folder, const QString &radioId, int months, const QString &enteredBy,
                      QString &why);
extern const QString RadioIntervalsName;
