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

// The pages in points, whatever the writer's resolution: the body from the
// top down, a new page when a block would run into the foot, and the foot
// (the row's hash, page N of M) on every page.
class TPage
{
public:
    // The painter draws in points; fonts are sized for the device's resolution.
    TPage(QPainter &painter, QPagedPaintDevice &device, double pointsWide, double pointsHigh, const QString &hash,
          int pages)
        : painter(painter)
        , width(pointsWide)
        , height(pointsHigh)
        , fontScale(72.0 / painter.device()->logicalDpiY())
        , device(device)
        , hash(hash)
        , pages(pages)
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

    // The height text takes wrapped at its spaces into room.
    double WrappedHeight(const QString &text, double room, const QFont &font) const
    {
        return QFontMetricsF(font, painter.device()).boundingRect(QRectF(0, 0, room, 100000), Qt::TextWordWrap, text)
            .height();
    }

    // Text wrapped at its spaces into room; returns the height it took.
    double Wrapped(const QString &text, double x, double y, double room, const QFont &font)
    {
        painter.setFont(font);
        painter.setPen(Qt::black);
        const double used = WrappedHeight(text, room, font);
        painter.drawText(QRectF(x, y, room, used + 1), Qt::TextWordWrap, text);
        return used;
    }

    // Room for a block of this height below y, on a new page when this one
    // has too little; true when a new page was begun.
    bool Need(double blockHeight)
    {
        if (y + blockHeight <= Bottom() || y <= 0)
            return false;
        Foot();
        device.newPage();
        ++page;
        y = 0;
        // A page on its own still says whose it is.
        if (!Continued.isEmpty())
            y += Line(Continued, 0, 0, width, Font(8), QColor(90, 90, 90)) + 8;
        return true;
    }

    // The last page's foot.
    void Finish() { Foot(); }

    int Pages() const { return page; }
    double Bottom() const { return height - FootHeight; }

    QPainter &painter;
    double width;
    double height;
    double fontScale;
    double y = 0;
    // Heads every page after the first.
    QString Continued;

private:
    static constexpr double FootHeight = 34;

    void Foot()
    {
        const QFont small = Font(7);
        const QColor grey(110, 110, 110);
        const double top = height - FootHeight + 8;
        painter.setPen(QPen(QColor(170, 170, 170), 0.5));
        painter.drawLine(QPointF(0, top - 3), QPointF(width, top - 3));
        const QString of = pages > 0 ? QStringLiteral("Page %1 of %2").arg(page).arg(pages)
                                     : QStringLiteral("Page %1 of %1").arg(page);
        const double ofWidth = QFontMetricsF(small, painter.device()).horizontalAdvance(of);
        Line(QStringLiteral("SHA-256 of this record's row in the calibration log (row_sha256):"), 0, top,
             width - ofWidth - 12, small, grey);
        Line(of, width - ofWidth, top, ofWidth + 1, small, grey);
        Line(hash, 0, top + 10, width, Font(7.5), grey);
    }

    QPagedPaintDevice &device;
    QString hash;
    int pages;
    int page = 1;
};

// One row of a Table, with one value for each column. SetRows starts its rows with no values and
// adds one per set.
struct TRow
{
    QString label;
    QStringList values;
};

constexpr double RowHeight = 12.5;

// A field of the record's head: two to a line, a wide one on a line of its own.
struct TField
{
    QString label;
    QString value;
    bool wide = false;
};

void Fields(TPage &page, const QList<TField> &fields)
{
    const QFont body = page.Font(8.5);
    // The first column's labels are the long ones.
    const double labelWidths[] = {132, 78}, half = page.width / 2;
    QList<QList<TField>> lines;
    for (const TField &f : fields) {
        if (f.wide || lines.isEmpty() || lines.last().size() == 2 || lines.last().first().wide)
            lines.append({f});
        else
            lines.last().append(f);
    }
    for (int l = 0; l < lines.size(); ++l) {
        page.Need(RowHeight);
        if (l % 2 == 0)
            page.painter.fillRect(QRectF(0, page.y - 2, page.width, RowHeight), QColor(242, 242, 242));
        for (int i = 0; i < lines.at(l).size(); ++i) {
            const TField &f = lines.at(l).at(i);
            const double x = i * half, room = f.wide ? page.width : half - 8, labelWidth = labelWidths[i];
            page.Line(f.label, x + 2, page.y, labelWidth - 8, body, QColor(60, 60, 60));
            page.Line(f.value, x + labelWidth, page.y, room - labelWidth, body);
        }
        page.y += RowHeight;
    }
    page.y += 8;
}

// Rows of label and values, ruled, from the page's y, the heads again on
// each page the rows run onto.
void Table(TPage &page, const QStringList &heads, const QList<TRow> &rows, double labelWidth)
{
    const QFont body = page.Font(8.5);
    const QFont bold = page.Font(8.5, true);
    const double rowHeight = RowHeight;
    const int columns = int(heads.size());
    const double valueWidth = (page.width - labelWidth) / std::max(1, columns);
    QPainter &p = page.painter;
    const auto head = [&] {
        if (heads.isEmpty())
            return;
        for (int c = 0; c < columns; ++c)
            page.Line(heads.at(c), labelWidth + c * valueWidth, page.y, valueWidth - 6, bold);
        p.setPen(QPen(Qt::black, 0.8));
        p.drawLine(QPointF(0, page.y + rowHeight - 3), QPointF(page.width, page.y + rowHeight - 3));
        page.y += rowHeight + 1;
    };
    // The heads stay with a first row at least.
    page.Need(heads.isEmpty() ? rowHeight : 2 * rowHeight + 1);
    head();
    for (int r = 0; r < rows.size(); ++r) {
        if (page.Need(rowHeight))
            head();
        if (r % 2 == 0)
            p.fillRect(QRectF(0, page.y - 2, page.width, rowHeight), QColor(242, 242, 242));
        page.Line(rows.at(r).label, 2, page.y, labelWidth - 8, body, QColor(60, 60, 60));
        for (int c = 0; c < rows.at(r).values.size(); ++c)
            page.Line(rows.at(r).values.at(c), labelWidth + c * valueWidth, page.y, valueWidth - 6, body);
        page.y += rowHeight;
    }
    page.y += 8;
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

QString ReadBack(const Record &r)
{
    switch (r.verification) {
    case record::Verification::Verified: return QStringLiteral("every record as written");
    case record::Verification::NotVerified: return QStringLiteral("no whole read-back");
    case record::Verification::Differs: break;
    case record::Verification::None: return QStringLiteral("not read back");
    }
    QString text = QStringLiteral("differs");
    if (!r.differences.empty())
        text += QStringLiteral(": ") + Text(r.differences.front())
            + (r.differences.size() > 1 ? QStringLiteral(" (%1 more)").arg(r.differences.size() - 1) : QString());
    return text;
}

// The sequence the record is of, by the names the program gives them; a
// write with no frequency calibration before it is named as only a write.
QString Sequence(const Record &r)
{
    switch (r.kind) {
    case record::Kind::Write:
        return r.sets.empty() ? QStringLiteral("Calibration write to EEPROM")
                              : QStringLiteral("Frequency calibration, then Calibration write to EEPROM");
    case record::Kind::Reset: return QStringLiteral("EEPROM reset");
    case record::Kind::Restore: return QStringLiteral("EEPROM restore");
    case record::Kind::Rssi: return QStringLiteral("RSSI calibration");
    }
    return {};
}

QList<TRow> SetRows(const Record &r)
{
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
    // The radio's history, when the log knew it: in the report's words.
    const bool moves = std::any_of(r.sets.begin(), r.sets.end(), [](const SetResult &s) { return s.move.has_value(); });
    if (moves)
        rows << TRow{QStringLiteral("Last calibrated"), {}} << TRow{QStringLiteral("Fosc then (ppm)"), {}}
             << TRow{QStringLiteral("Fosc moved since (ppm)"), {}} << TRow{QStringLiteral("Move rate (ppm/year)"), {}};
    for (const SetResult &s : r.sets) {
        const std::optional<record::Expanded> u = record::ExpandedUncertainty(r, s);
        const auto hz = [&u](double record::Expanded::*part) {
            return u ? Text(record::Decimal(u.value().*part, 3)) : QStringLiteral("-");
        };
        QStringList values{
            OrDash(Text(s.nominalMhz)),
            OrDash(Text(s.entryMhz)),
            OrDash(Text(record::SourceText(s))),
            OrDash(Text(s.counterIdentity)),
            s.spreadPpm ? Text(record::Decimal(*s.spreadPpm, 4)) : QStringLiteral("-"),
            // To 0.1 Hz, under 0.001 ppm of the crystal: not the arithmetic's every digit.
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
        if (moves && s.move) {
            const record::Move &m = *s.move;
            values << Text(m.lastDate) << Signed(m.lastPpm, 3)
                   << Signed(m.movedPpm, 3) + QStringLiteral(" in ") + Text(record::Decimal(std::round(m.days), 0))
                    + QStringLiteral(" days")
                   // Over a few days a rate says nothing.
                   << (m.ppmPerYear ? Signed(*m.ppmPerYear, 1) : QStringLiteral("- (under 10 days)"));
        } else if (moves) {
            values << QStringLiteral("-") << QStringLiteral("-") << QStringLiteral("-") << QStringLiteral("-");
        }
        for (int i = 0; i < rows.size(); ++i)
            rows[i].values << values.at(i);
    }
    return rows;
}

// Lines to sign: who calibrated, who reviewed, each with the date.
void Signatures(TPage &page, const Record &r)
{
    const QFont label = page.Font(9, true);
    const QFont small = page.Font(7);
    const double rowHeight = 30;
    page.Need(2 * rowHeight + 8);
    page.y += 4;
    QPainter &p = page.painter;
    const double nameLeft = 90, nameRight = page.width * 0.62, dateLeft = nameRight + 40;
    const struct
    {
        QString who;
        QString name;
    } rows[] = {{QStringLiteral("Calibrated by"), Text(r.operatorName)}, {QStringLiteral("Reviewed by"), QString()}};
    for (const auto &row : rows) {
        const double line = page.y + 18;
        page.Line(row.who, 0, line - 11, nameLeft - 6, label);
        page.Line(QStringLiteral("Date"), nameRight + 12, line - 11, 28, label);
        p.setPen(QPen(Qt::black, 0.6));
        p.drawLine(QPointF(nameLeft, line), QPointF(nameRight, line));
        p.drawLine(QPointF(dateLeft, line), QPointF(page.width, line));
        page.Line(row.name.isEmpty() ? QStringLiteral("name and signature") : row.name + QStringLiteral(", signature"),
                  nameLeft, line + 2, nameRight - nameLeft, small, QColor(110, 110, 110));
        page.y += rowHeight;
    }
}

void Paint(TPage &page, const Record &r)
{
    const double width = page.width;
    page.Continued = QStringLiteral("Calibration record ") + OrDash(Text(r.reportNumber)) + QStringLiteral(" of ")
        + Text(r.time) + QStringLiteral(", continued");
    page.y += page.Line(QStringLiteral("Calibration record"), 0, page.y, width, page.Font(10), QColor(90, 90, 90));
    // A write's headline is the verdict on the output; the EEPROM's state
    // is a line of its own.
    const bool write = r.kind == record::Kind::Write;
    // A write that failed is headed by its failure: no verdict on the output stands then.
    const bool judged = write && r.failure.empty();
    const bool passed = write ? record::RecordVerdict(r) == record::Conformity::Pass : record::Passed(r);
    const QString headline = judged ? VerdictWords(record::RecordVerdict(r))
        : write                     ? QStringLiteral("Write failed")
                                    : Text(record::ResultWords(r));
    page.y += page.Line(headline, 0, page.y + 2, width, page.Font(18, true),
                        passed ? QColor(0, 110, 40) : QColor(180, 20, 20))
        + 4;
    if (write)
        page.y += page.Line(EepromState(r), 0, page.y, width, page.Font(10)) + 6;
    else
        page.y += 6;

    const QString uncertainty = r.referenceUncertaintyPpm
        ? QStringLiteral("\u00b1 ") + Text(record::Decimal(*r.referenceUncertaintyPpm, 3)) + QStringLiteral(" ppm, k = 2")
            + (r.referenceUncertaintyDefault ? QStringLiteral(" (default)") : QString())
        : QStringLiteral("-");
    const QList<TField> general{
        {QStringLiteral("Report number"), OrDash(Text(r.reportNumber))},
        {QStringLiteral("Date and time"), Text(r.time)},
        {QStringLiteral("Shop"), OrDash(Text(r.shop))},
        {QStringLiteral("Operator"), OrDash(Text(r.operatorName))},
        {QStringLiteral("Radio ID"), OrDash(Text(r.radioId))},
        {QStringLiteral("Port"),
         Text(r.port) + (r.device.empty() ? QString() : QStringLiteral(" (") + Text(r.device) + QStringLiteral(")"))},
        {QStringLiteral("Records written"), QString::number(r.recordsWritten)},
        {QStringLiteral("Time outs"), QString::number(r.timeOuts)},
        {QStringLiteral("Procedure"), Text(r.program + " " + r.version) + QStringLiteral(": ") + Sequence(r), true},
        {QStringLiteral("EEPROM read back"), ReadBack(r), true},
        {QStringLiteral("Reference uncertainty"), uncertainty, true},
        {QStringLiteral("Reference instrument"),
         r.referenceAsset.empty() ? QStringLiteral("-")
                                  : Text(r.referenceAsset) + QStringLiteral(", certificate ")
                 + OrDash(Text(r.referenceCertificate)),
         true},
        {QStringLiteral("Reference calibration due"), OrDash(Text(r.referenceDue))},
        {QStringLiteral("Decision rule"),
         write ? Text(record::DecisionRuleName(r.decisionRule))
                 + (r.decisionRule == record::DecisionRule::GuardBand ? QStringLiteral(" (w = U)")
                                                                      : QStringLiteral(" acceptance"))
               : QStringLiteral("-")},
        {QStringLiteral("Next calibration due"),
         OrDash(record::Passed(r) && r.intervalMonths > 0
                    ? Text(record::AddMonths(r.time.substr(0, 10), r.intervalMonths).value_or(""))
                    : QString())},
        {QStringLiteral("Shop policy"),
         r.policyFile.empty() ? QStringLiteral("-")
                              : Text(r.policyFile) + QStringLiteral(", SHA-256 ") + Text(r.policySha256),
         true},
    };
    Fields(page, general);

    if (!r.sets.empty()) {
        QStringList heads;
        for (const SetResult &s : r.sets)
            heads << Text(s.name) + QStringLiteral(" set");
        page.y += 6;
        Table(page, heads, SetRows(r), 150);
    }

    if (!r.warnings.empty()) {
        const QFont note = page.Font(8);
        const auto height = [&](const std::string &w) {
            return page.WrappedHeight(QStringLiteral("- ") + Text(w), width - 8, note) + 2;
        };
        // The heading stays with its first note.
        page.Need(22 + height(r.warnings.front()));
        page.y += page.Line(QStringLiteral("Notes"), 0, page.y + 6, width, page.Font(9, true)) + 6;
        for (const std::string &w : r.warnings) {
            page.Need(height(w));
            page.y += page.Wrapped(QStringLiteral("- ") + Text(w), 8, page.y, width - 8, note) + 2;
        }
    }

    // The trends side by side, as many as there are.
    QList<const SetResult *> trends;
    for (const SetResult &s : r.sets)
        if (!s.trend.empty())
            trends << &s;
    if (!trends.isEmpty()) {
        page.Need(130);
        const double gap = 16, boxWidth = (width - gap * (trends.size() - 1)) / trends.size();
        for (int i = 0; i < trends.size(); ++i)
            Trend(page, QRectF(i * (boxWidth + gap), page.y + 4, boxWidth, 118), *trends.at(i));
        page.y += 130;
    }

    Signatures(page, r);
    page.Finish();
}

// The report drawn into buffer, knowing it runs to pages pages (0: not yet
// known); returns how many it took, 0 when it could not be drawn.
int Draw(QBuffer &buffer, const Record &record, const QString &hash, int pages)
{
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 16, 18, 14), QPageLayout::Millimeter);
    writer.setResolution(288);
    writer.setTitle(QStringLiteral("Calibration record ") + Text(record.time));
    writer.setCreator(Text(record.program + " " + record.version));
    QPainter painter;
    if (!painter.begin(&writer))
        return 0;
    // Points from here on: 72 to the inch.
    const double scale = writer.resolution() / 72.0;
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    TPage page(painter, writer, writer.width() / scale, writer.height() / scale, hash, pages);
    Paint(page, record);
    painter.end();
    return page.Pages();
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
    const QString hash = Text(record::RowSha256(record));
    // Drawn twice in memory: once to count the pages, once with "of M";
    // then written and read back as every file is.
    QByteArray pdf;
    int pages = 0;
    for (int pass = 0; pass < 2; ++pass) {
        pdf.clear();
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        pages = Draw(buffer, record, hash, pages);
        buffer.close();
        if (pages == 0) {
            why = QStringLiteral("cannot draw the report");
            return false;
        }
    }
    return WriteVerified(path, pdf, why);
}
