/*
 * Draws a calibration record as an A4 PDF and writes it to a path. WriteReport sets up the PDF
 * writer and scales the painter so that one unit is one point; Paint then lays out the blocks from
 * the top down, with y carried along by the heights and positions the drawing calls return. TPage
 * holds the painter, the width and the font scale that Table and Trend share. A figure the record
 * lacks is printed as a dash. ReportName makes a file name from the record's time.
 */
#include "record/Report.h"

#include "platform/SafeFile.h"
#include "record/Register.h"
#include "record/Uncertainty.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace {

using record::Record;
using record::SetResult;

QString Text(const std::string &text)
{
    return QString::fromStdString(text);
}

QString OrDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString Signed(double v, int decimals)
{
    // Decimal brings its own minus; a text without one gets a plus, so an offset reads as +0.500
    // or -0.500. An empty text stays empty.
    const std::string text = record::Decimal(v, decimals);
    return (text.empty() || text.front() == '-' ? QString() : QStringLiteral("+")) + Text(text);
}

// A page in points, whatever the writer's resolution.
class TPage
{
public:
    // The painter draws in points; fonts are sized for the device's resolution.
    TPage(QPainter &painter, double pointsWide)
        : painter(painter)
        , width(pointsWide)
        , fontScale(72.0 / painter.device()->logicalDpiY())
    { }

    QFont Font(double points, bool bold = false) const
    {
        QFont font(QStringLiteral("Helvetica"));
        font.setStyleHint(QFont::SansSerif);
        // The painter is already scaled, and a font size in points would be scaled again by the
        // device's resolution. At 288 dots to the inch fontScale is 0.25: 9 points are set as
        // 2.25, which is 9 units high, and the painter's scale of 4 makes that 36 dots, or 9
        // points on paper.
        font.setPointSizeF(points * fontScale);
        font.setBold(bold);
        return font;
    }

    // One line of text at y (its top); returns the line's height.
    double Line(const QString &text, double x, double y, double room, const QFont &font,
                const QColor &colour = Qt::black)
    {
        painter.setFont(font);
        painter.setPen(colour);
        // Measured for the painter's device and not the screen, so the widths and heights agree
        // with what is drawn.
        const QFontMetricsF metrics(font, painter.device());
        const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
        // drawText puts the baseline at the point it is given; adding the ascent lets callers
        // think of y as the top of the line.
        painter.drawText(QPointF(x, y + metrics.ascent()), shown);
        return metrics.height();
    }

    // Text wrapped at its spaces into room; returns the height it took.
    double Wrapped(const QString &text, double x, double y, double room, const QFont &font)
    {
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The height of 1000 is only a limit generous enough for the text to wrap in; the height
        // really used is measured and returned, so the caller can go on right below.
        const QRectF box(x, y, room, 1000);
        const QRectF used = QFontMetricsF(font, painter.device()).boundingRect(box, Qt::TextWordWrap, text);
        painter.drawText(box, Qt::TextWordWrap, text);
        return used.height();
    }

    // Table and Trend draw lines and shapes on the painter directly, next to Line and Wrapped. It
    // is a reference, so the painter must outlive the page.
    QPainter &painter;
    double width;
    double fontScale;
};

// One row of a Table, with one value for each column. SetRows starts its rows with no values and
// adds one per set.
struct TRow
{
    QString label;
    QStringList values;
};

// Rows of label and values, ruled, from y; returns the y below.
double Table(TPage &page, double y, const QStringList &heads, const QList<TRow> &rows, double labelWidth)
{
    const QFont body = page.Font(9);
    const QFont bold = page.Font(9, true);
    const double rowHeight = 14;
    const int columns = int(heads.size());
    // The values share what the labels leave. Without heads columns is 0, and max keeps the
    // division sound: the one value then has the whole rest of the width.
    const double valueWidth = (page.width - labelWidth) / std::max(1, columns);
    QPainter &p = page.painter;
    if (!heads.isEmpty()) {
        for (int c = 0; c < columns; ++c)
            page.Line(heads.at(c), labelWidth + c * valueWidth, y, valueWidth - 6, bold);
        p.setPen(QPen(Qt::black, 0.8));
        p.drawLine(QPointF(0, y + rowHeight - 3), QPointF(page.width, y + rowHeight - 3));
        y += rowHeight + 1;
    }
    for (int r = 0; r < rows.size(); ++r) {
        // The grey band goes down before the texts, which would otherwise be covered by it.
        if (r % 2 == 0)
            p.fillRect(QRectF(0, y - 2, page.width, rowHeight), QColor(242, 242, 242));
        page.Line(rows.at(r).label, 2, y, labelWidth - 8, body, QColor(60, 60, 60));
        // Each value has its column's width less 6 points, so a long one ends in an ellipsis
        // before it touches the next column.
        for (int c = 0; c < rows.at(r).values.size(); ++c)
            page.Line(rows.at(r).values.at(c), labelWidth + c * valueWidth, y, valueWidth - 6, body);
        y += rowHeight;
    }
    return y + 8;
}

// The counter's readings before the entry: ppm off nominal against seconds.
void Trend(TPage &page, const QRectF &box, const SetResult &set)
{
    QPainter &p = page.painter;
    page.Line(set.name.empty() ? QString() : Text(set.name) + QStringLiteral(" set: counter readings before the entry"),
              box.left(), box.top(), box.width(), page.Font(8, true));
    // Leaves 34 points at the left for the ppm labels, 16 above for the title and 14 below for the
    // seconds.
    const QRectF plot = box.adjusted(34, 16, -4, -14);
    p.setPen(QPen(QColor(120, 120, 120), 0.6));
    p.drawRect(plot);
    // front() needs at least one point; Paint passes on only sets whose trend is not empty.
    double t0 = set.trend.front().seconds, t1 = t0, lo = set.trend.front().ppm, hi = lo;
    for (const record::TrendPoint &pt : set.trend) {
        t0 = std::min(t0, pt.seconds);
        t1 = std::max(t1, pt.seconds);
        lo = std::min(lo, pt.ppm);
        hi = std::max(hi, pt.ppm);
    }
    // A single reading, or several at one time, would make the time span 0 and the division in at
    // meaningless; the axis is at least one second long.
    if (t1 - t0 < 1)
        t1 = t0 + 1;
    // At least a 0.1 ppm span, so a steady counter is a line, not noise blown up.
    const double middle = (lo + hi) / 2, half = std::max((hi - lo) / 2 * 1.1, 0.05);
    lo = middle - half;
    hi = middle + half;
    // Maps seconds and ppm to the plot. y grows downward on the page, so the height is taken off
    // the bottom edge.
    const auto at = [&](const record::TrendPoint &pt) {
        return QPointF(plot.left() + (pt.seconds - t0) / (t1 - t0) * plot.width(),
                       plot.bottom() - (pt.ppm - lo) / (hi - lo) * plot.height());
    };
    const QFont small = page.Font(6.5);
    const QFontMetricsF metrics(small, p.device());
    // lo and hi are the widened limits by now, so these labels name the plot's edges and not the
    // extreme readings.
    page.Line(Signed(hi, 3), box.left(), plot.top() - 1, 32, small, QColor(90, 90, 90));
    page.Line(Signed(lo, 3), box.left(), plot.bottom() - metrics.height() + 1, 32, small, QColor(90, 90, 90));
    page.Line(QStringLiteral("ppm"), box.left(), plot.center().y() - metrics.height() / 2, 32, small,
              QColor(90, 90, 90));
    page.Line(Text(record::Decimal(t0, 0)) + QStringLiteral(" s"), plot.left(), plot.bottom() + 1, 40, small,
              QColor(90, 90, 90));
    const QString end = Text(record::Decimal(t1, 0)) + QStringLiteral(" s");
    // Line draws from the left, so the text's own width is taken off to end it at the plot's right
    // edge.
    page.Line(end, plot.right() - metrics.horizontalAdvance(end), plot.bottom() + 1, 40, small, QColor(90, 90, 90));
    QPainterPath path;
    path.moveTo(at(set.trend.front()));
    for (const record::TrendPoint &pt : set.trend)
        path.lineTo(at(pt));
    // The labels above went through Line, which sets its own pen, so the curve's pen is set after
    // them.
    p.setPen(QPen(QColor(20, 80, 170), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setBrush(QColor(20, 80, 170));
    for (const record::TrendPoint &pt : set.trend)
        p.drawEllipse(at(pt), 1.2, 1.2);
    // The next trend is drawn with the same painter; with the brush left blue its frame would be
    // filled.
    p.setBrush(Qt::NoBrush);
}

QString VerdictWords(record::Conformity verdict)
{
    switch (verdict) {
    case record::Conformity::Pass: return QStringLiteral("Within tolerance (PASS)");
    case record::Conformity::Conditional: return QStringLiteral("Within tolerance, not beyond doubt (CONDITIONAL)");
    case record::Conformity::NotMeasured: return QStringLiteral("Output not measured");
    case record::Conformity::Fail: return QStringLiteral("Out of tolerance (FAIL)");
    }
    return {};
}

QString EepromState(const Record &r)
{
    // A failure text outranks the verification, so a write that failed is reported as such
    // whatever was read back. With no failure text and neither of the two states, the line says
    // "not read back".
    if (r.failure.empty() && r.verification == record::Verification::Verified)
        return QStringLiteral("EEPROM written and read back");
    if (r.failure.empty() && r.verification == record::Verification::NotVerified)
        return QStringLiteral("EEPROM written, not read back");
    return QStringLiteral("EEPROM write failed: ") + Text(r.failure.empty() ? "not read back" : r.failure);
}

QString CheckOffset(const SetResult &s)
{
    // Both parts are needed, so an offset in Hz is not shown without its ppm.
    if (!s.checkOffsetHz || !s.checkPpm)
        return QStringLiteral("-");
    return Signed(*s.checkOffsetHz, 1) + QStringLiteral(" Hz (") + Signed(*s.checkPpm, 3) + QStringLiteral(" ppm)");
}

QList<TRow> SetRows(const Record &r)
{
    // The labels and the values below are paired by position alone: 18 of each, in the same order.
    // A row added to one list has to be added at the same place in the other, or the figures stand
    // under wrong labels.
    QList<TRow> rows{{QStringLiteral("Nominal output (MHz)"), {}},
                     {QStringLiteral("Entry (MHz)"), {}},
                     {QStringLiteral("Entry from"), {}},
                     {QStringLiteral("Counter identity"), {}},
                     {QStringLiteral("Settled spread (ppm)"), {}},
                     {QStringLiteral("Crystal Fosc (MHz)"), {}},
                     {QStringLiteral("Fosc off 114.285 MHz (ppm)"), {}},
                     {QStringLiteral("Register string sent"), {}},
                     {QStringLiteral("Check reading (MHz)"), {}},
                     {QStringLiteral("Check offset"), {}},
                     {QStringLiteral("u reference (Hz)"), {}},
                     {QStringLiteral("u resolution (Hz)"), {}},
                     {QStringLiteral("u mean of the window (Hz)"), {}},
                     {QStringLiteral("Expanded uncertainty"), {}},
                     {QStringLiteral("As found (ppm)"), {}},
                     {QStringLiteral("As left (ppm)"), {}},
                     {QStringLiteral("Tolerance (ppm)"), {}},
                     {QStringLiteral("Verdict"), {}}};
    for (const SetResult &s : r.sets) {
        const std::optional<record::Expanded> u = record::ExpandedUncertainty(r, s);
        // Takes the part of the uncertainty to print as a member pointer, so the three components
        // share one rule: 3 decimals, or a dash when no uncertainty could be worked out for the
        // set.
        const auto hz = [&u](double record::Expanded::*part) {
            return u ? Text(record::Decimal(u.value().*part, 3)) : QStringLiteral("-");
        };
        const QStringList values{
            OrDash(Text(s.nominalMhz)),
            OrDash(Text(s.entryMhz)),
            OrDash(Text(record::SourceText(s))),
            OrDash(Text(s.counterIdentity)),
            s.spreadPpm ? Text(record::Decimal(*s.spreadPpm, 4)) : QStringLiteral("-"),
            // To 0.001 ppm of the crystal, not the arithmetic's every digit.
            s.crystalHz > 0 ? Text(record::Decimal(double(s.crystalHz) / 1e6, 7)) : QStringLiteral("-"),
            s.crystalHz > 0 ? Signed(record::CrystalPpm(s.crystalHz), 3) : QStringLiteral("-"),
            OrDash(Text(s.correctedRegisters)),
            OrDash(Text(s.checkMhz.value_or(std::string()))),
            CheckOffset(s),
            hz(&record::Expanded::referenceHz),
            hz(&record::Expanded::resolutionHz),
            s.meanUncertaintyHz ? hz(&record::Expanded::meanHz) : QStringLiteral("-"),
            u ? Text(record::UncertaintyText(*u)) : QStringLiteral("-"),
            record::AsFoundPpm(s) ? Signed(*record::AsFoundPpm(s), 3) : QStringLiteral("-"),
            s.checkPpm ? Signed(*s.checkPpm, 3) : QStringLiteral("-"),
            QStringLiteral("\u00b1 ") + Text(record::Decimal(r.tolerancePpm, 3)),
            Text(record::ConformityName(record::SetVerdict(r, s))),
        };
        // Appends this set's column, one value to each row; the columns therefore come in the
        // order of r.sets, as the heads in Paint do.
        for (int i = 0; i < rows.size(); ++i)
            rows[i].values << values.at(i);
    }
    return rows;
}

void Paint(QPainter &painter, double width, double height, const Record &r)
{
    TPage page(painter, width);
    double y = 0;
    y += page.Line(QStringLiteral("Calibration record"), 0, y, width, page.Font(10), QColor(90, 90, 90));
    // A write's headline is the verdict on the output; the EEPROM's state
    // is a line of its own.
    const bool write = r.kind == record::Kind::Write;
    // A write that failed is headed by its failure: no verdict on the output stands then.
    const bool judged = write && r.failure.empty();
    // The colour follows Pass alone: a write judged Conditional has a red headline although its
    // words say within tolerance. A record of another kind goes by Passed.
    const bool passed = write ? record::RecordVerdict(r) == record::Conformity::Pass : record::Passed(r);
    const QString headline = judged ? VerdictWords(record::RecordVerdict(r))
        : write                     ? QStringLiteral("Write failed")
                                    : Text(record::ResultWords(r));
    y += page.Line(headline, 0, y + 2, width,
                   page.Font(18, true), passed ? QColor(0, 110, 40) : QColor(180, 20, 20))
        + 4;
    if (write)
        y += page.Line(EepromState(r), 0, y, width, page.Font(10)) + 6;
    else
        y += 6;

    QString verification = Text(record::VerificationName(r.verification));
    // Only the first difference fits the cell, the rest are counted: with three, the first is
    // followed by "(2 more)".
    if (!r.differences.empty())
        verification += QStringLiteral(": ") + Text(r.differences.front())
            + (r.differences.size() > 1 ? QStringLiteral(" (%1 more)").arg(r.differences.size() - 1) : QString());
    // One value per row. The next calibration is worked out from the first ten characters of the
    // time, the date: 2026-12-17 with an interval of 12 gives 2027-12-17. It stays a dash when the
    // record did not pass, has no interval, or its time does not begin with a real date.
    const QList<TRow> general{
        {QStringLiteral("Report number"), {OrDash(Text(r.reportNumber))}},
        {QStringLiteral("Shop"), {OrDash(Text(r.shop))}},
        {QStringLiteral("Operator"), {OrDash(Text(r.operatorName))}},
        {QStringLiteral("Date and time"), {Text(r.time)}},
        {QStringLiteral("Program"), {Text(r.program + " " + r.version)}},
        {QStringLiteral("Port"),
         {Text(r.port) + (r.device.empty() ? QString() : QStringLiteral(" (") + Text(r.device) + QStringLiteral(")"))}},
        {QStringLiteral("Radio ID"), {OrDash(Text(r.radioId))}},
        {QStringLiteral("Records written"), {QString::number(r.recordsWritten)}},
        {QStringLiteral("Time outs"), {QString::number(r.timeOuts)}},
        {QStringLiteral("Verification"), {verification}},
        {QStringLiteral("Reference uncertainty"),
         {r.referenceUncertaintyPpm
              ? QStringLiteral("\u00b1 ") + Text(record::Decimal(*r.referenceUncertaintyPpm, 3)) + QStringLiteral(" ppm, k = 2")
              : QStringLiteral("-")}},
        {QStringLiteral("Reference calibration due"), {OrDash(Text(r.referenceDue))}},
        {QStringLiteral("Decision rule"),
         {write ? Text(record::DecisionRuleName(r.decisionRule))
                      + (r.decisionRule == record::DecisionRule::GuardBand ? QStringLiteral(" (w = U)")
                                                                           : QStringLiteral(" acceptance"))
                : QStringLiteral("-")}},
        {QStringLiteral("Reference instrument"),
         {r.referenceAsset.empty() ? QStringLiteral("-")
                                   : Text(r.referenceAsset) + QStringLiteral(", certificate ")
                                       + OrDash(Text(r.referenceCertificate))}},
        {QStringLiteral("Next calibration due"),
         {OrDash(record::Passed(r) && r.intervalMonths > 0
                     ? Text(record::AddMonths(r.time.substr(0, 10), r.intervalMonths).value_or(""))
                     : QString())}},
        {QStringLiteral("Shop policy"),
         {r.policyFile.empty() ? QStringLiteral("-")
                               : Text(r.policyFile) + QStringLiteral(", SHA-256 ") + Text(r.policySha256)}},
    };
    // No heads: Table leaves out the heading row and its rule, and the values get all the width
    // beyond the 150 points of the labels.
    y = Table(page, y, {}, general, 150);

    if (!r.sets.empty()) {
        QStringList heads;
        for (const SetResult &s : r.sets)
            heads << Text(s.name) + QStringLiteral(" set");
        // One column per set. The label width matches the table above, so the values of both begin
        // at the same x.
        y = Table(page, y + 6, heads, SetRows(r), 150);
        // The history lines are long: each on the page's whole width.
        for (const SetResult &s : r.sets) {
            if (s.history.empty())
                continue;
            y += page.Line(Text(s.name) + QStringLiteral(" set"), 0, y, width, page.Font(8, true));
            y += page.Wrapped(Text(s.history), 8, y, width - 8, page.Font(7)) + 3;
        }
    }

    if (!r.warnings.empty()) {
        y += page.Line(QStringLiteral("Notes"), 0, y + 6, width, page.Font(9, true)) + 6;
        for (const std::string &w : r.warnings)
            y += page.Wrapped(QStringLiteral("- ") + Text(w), 8, y, width - 8, page.Font(8)) + 2;
    }

    // The trends side by side, as many as there are.
    QList<const SetResult *> trends;
    for (const SetResult &s : r.sets)
        if (!s.trend.empty())
            trends << &s;
    if (!trends.isEmpty()) {
        // The boxes and the gaps between them fill the width exactly: on 493 points two trends get
        // 238.5 each, with 16 between, and a single one gets all 493.
        const double gap = 16, boxWidth = (width - gap * (trends.size() - 1)) / trends.size();
        for (int i = 0; i < trends.size(); ++i)
            Trend(page, QRectF(i * (boxWidth + gap), y + 6, boxWidth, 160), *trends.at(i));
        y += 180;
    }

    const QString foot = QStringLiteral("Written by ") + Text(r.program) + QStringLiteral(" ") + Text(r.version)
        + QStringLiteral("; the same record is a row of calibrations.csv.");
    // Placed from the bottom edge and not from y, so the foot keeps its place however much stands
    // above it.
    page.Line(foot, 0, height - 12, width, page.Font(7), QColor(110, 110, 110));
}

} // namespace

QString ReportName(const Record &record)
{
    // The digits of "2026-12-17T09:47:33+01:00", date and time.
    QString digits;
    // The first 19 characters end before the UTC offset, whose digits would otherwise join in. The
    // example leaves 20261217094733, and the name becomes si571setup-20261217-094733.pdf.
    for (const QChar c : Text(record.time).left(19))
        if (c.isDigit())
            digits += c;
    return QStringLiteral("si571setup-") + digits.left(8) + QLatin1Char('-') + digits.mid(8, 6)
        + QStringLiteral(".pdf");
}

bool WriteReport(const QString &path, const Record &record, QString &why)
{
    // Drawn in memory, then written and read back as every file is.
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer works on the buffer, and the block ends both painter and writer before the
        // buffer is closed and pdf is passed on.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(18, 16, 18, 14), QPageLayout::Millimeter);
        // 288 dots to the inch are exactly 4 to the point. Page size, margins and resolution are
        // set before the painter begins, as they decide the area it draws on.
        writer.setResolution(288);
        writer.setTitle(QStringLiteral("Calibration record ") + Text(record.time));
        writer.setCreator(Text(record.program + " " + record.version));
        QPainter painter;
        if (!painter.begin(&writer)) {
            why = QStringLiteral("cannot draw the report");
            return false;
        }
        // Points from here on: 72 to the inch.
        const double scale = writer.resolution() / 72.0;
        // From here Paint and TPage count in points. The writer's width and height are in dots
        // within the margins, so they are divided by the same scale: about 493 by 757 points.
        painter.scale(scale, scale);
        painter.setRenderHint(QPainter::Antialiasing);
        Paint(painter, writer.width() / scale, writer.height() / scale, record);
        // Ending the painter finishes the document; until then the bytes in the buffer are not a
        // complete PDF.
        painter.end();
    }
    buffer.close();
    return WriteVerified(path, pdf, why);
}
