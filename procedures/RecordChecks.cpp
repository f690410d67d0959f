/*
 * Two checks that share no state turn a reference's due date and its uncertainty into the text of
 * a refusal; an empty string means the value is taken.
 */
#include "procedures/RecordChecks.h"

#include <QDate>
#include <QRegularExpression>

#include <cmath>

QString ReferenceDueFault(const QString &text)
{
    const QString due = text.trimmed();
    if (due.isEmpty())
        return {};
    // The pattern fixes the shape and the parse the calendar: 2026-02-30 matches the first and is
    // still refused by the second.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (form.match(due).hasMatch() && QDate::fromString(due, Qt::ISODate).isValid())
        return {};
    return QStringLiteral("the reference's due date is not a date YYYY-MM-DD: ") + due;
}

QString ReferenceUncertaintyFault(double ppm)
{
    if (!std::isfinite(ppm))
        return QStringLiteral("the reference's uncertainty is not a number of ppm");
    if (!(ppm > 0))
        return QStringLiteral("the reference's uncertainty must be above 0 ppm (no reference is perfect): %1")
            .arg(ppm);
    if (ppm > MaxReferenceUncertaintyPpm)
        return QStringLiteral("the reference's uncertainty must be at most %1 ppm: %2")
            .arg(MaxReferenceUncertaintyPpm)
            .arg(ppm);
    return {};
}
