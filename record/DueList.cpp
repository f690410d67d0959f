#include "record/DueList.h"

#include <filesystem>

std::vector<record::Due> RadiosDue(const TRecordKeeper &keeper, const TPolicy &policy)
{
    std::vector<std::filesystem::path> logs;
    for (const QString &log : keeper.LogFiles()) {
        const QByteArray utf8 = log.toUtf8();
        logs.emplace_back(reinterpret_cast<const char8_t *>(utf8.constData()));
    }
    const int interval = policy.IntervalMonths.value_or(record::DefaultIntervalMonths);
    const double tolerance = policy.TolerancePpm.value_or(1.0);
    std::vector<record::Due> dues;
    for (const std::string &id : record::RadioIds(logs))
        dues.push_back(record::DueOf(id, record::RowsOf(logs, id), interval, tolerance));
    return dues;
}
