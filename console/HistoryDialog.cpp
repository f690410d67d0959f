#include "console/HistoryDialog.h"
#include "console/Trend.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QColor SetColours[] = {QColor(20, 80, 170), QColor(200, 90, 20)};
const char *const SetNames[] = {"40 MHz set", "29 MHz set"};
} // namespace

TFoscPlot::TFoscPlot(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FoscPlot"));
    setMinimumSize(420, 160);
}

void TFoscPlot::SetRows(const std::vector<record::LogRow> &rows)
{
    for (auto &set : points)
        set.clear();
    // Only what a passed write found: a failed one calibrated nothing.
    for (const record::LogRow &row : rows) {
        const std::optional<long long> at = record::UtcSeconds(row.time);
        if (row.kind != "write" || !row.passed || !at)
            continue;
        for (int s = 0; s < 2; ++s)
            if (row.foscPpm[s])
                points[s].push_back({double(*at), *row.foscPpm[s]});
    }
    update();
}

int TFoscPlot::Points(int set) const
{
    return set >= 0 && set < 2 ? int(points[set].size()) : 0;
}

void TFoscPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const QRectF plot = QRectF(rect()).adjusted(56, 10, -10, -22);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(plot);
    double t0 = 0, t1 = 0, lo = 0, hi = 0;
    bool any = false;
    for (const auto &set : points)
        for (const TPoint &pt : set) {
            t0 = any ? std::min(t0, pt.seconds) : pt.seconds;
            t1 = any ? std::max(t1, pt.seconds) : pt.seconds;
            lo = any ? std::min(lo, pt.ppm) : pt.ppm;
            hi = any ? std::max(hi, pt.ppm) : pt.ppm;
            any = true;
        }
    p.setPen(palette().color(QPalette::Text));
    if (!any) {
        p.drawText(plot, Qt::AlignCenter, QStringLiteral("No passed calibration"));
        return;
    }
    if (t1 - t0 < 86400)
        t1 = t0 + 86400;
    // At least a 1 ppm span: a steady crystal is a flat line, not noise blown up.
    const double middle = (lo + hi) / 2, half = std::max((hi - lo) / 2 * 1.1, 0.5);
    lo = middle - half;
    hi = middle + half;
    const auto at = [&](const TPoint &pt) {
        return QPointF(plot.left() + (pt.seconds - t0) / (t1 - t0) * plot.width(),
                       plot.bottom() - (pt.ppm - lo) / (hi - lo) * plot.height());
    };
    const auto date = [](double seconds) {
        return QDateTime::fromSecsSinceEpoch(qint64(seconds)).toString(QStringLiteral("yyyy-MM-dd"));
    };
    const QFontMetrics metrics(font());
    p.drawText(QRectF(0, plot.top() - 2, 52, metrics.height()), Qt::AlignRight, FixedText(hi, 2));
    p.drawText(QRectF(0, plot.bottom() - metrics.height() + 2, 52, metrics.height()), Qt::AlignRight,
               FixedText(lo, 2));
    p.drawText(QRectF(0, plot.center().y() - metrics.height() / 2.0, 52, metrics.height()), Qt::AlignRight,
               QStringLiteral("ppm"));
    p.drawText(QRectF(plot.left(), plot.bottom() + 2, plot.width(), metrics.height()), Qt::AlignLeft, date(t0));
    p.drawText(QRectF(plot.left(), plot.bottom() + 2, plot.width(), metrics.height()), Qt::AlignRight, date(t1));
    p.setRenderHint(QPainter::Antialiasing);
    for (int s = 0; s < 2; ++s) {
        if (points[s].empty())
            continue;
        QPainterPath path;
        path.moveTo(at(points[s].front()));
        for (const TPoint &pt : points[s])
            path.lineTo(at(pt));
        p.setPen(QPen(SetColours[s], 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setBrush(SetColours[s]);
        for (const TPoint &pt : points[s])
            p.drawEllipse(at(pt), 2.5, 2.5);
        p.drawText(QPointF(plot.left() + 6 + s * 90, plot.top() + metrics.ascent() + 2),
                   QString::fromLatin1(SetNames[s]));
    }
}

THistoryDialog::THistoryDialog(const QString &radioId, const std::vector<record::LogRow> &rows, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("History"));
    setWindowTitle(QStringLiteral("History of ") + radioId);
    auto *table = new QTableWidget(int(rows.size()), 5, this);
    table->setObjectName(QStringLiteral("HistoryTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Kind"), QStringLiteral("Result"),
                                      QStringLiteral("40 MHz Fosc (ppm)"), QStringLiteral("29 MHz Fosc (ppm)")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    for (int r = 0; r < int(rows.size()); ++r) {
        const record::LogRow &row = rows[std::size_t(r)];
        const QStringList cells{QString::fromStdString(row.time), QString::fromStdString(row.kind),
                                QString::fromStdString(row.result + record::ChangedMark(row)),
                                row.foscPpm[0] ? QString::fromStdString(record::SignedDecimal(*row.foscPpm[0], 3))
                                               : QStringLiteral("-"),
                                row.foscPpm[1] ? QString::fromStdString(record::SignedDecimal(*row.foscPpm[1], 3))
                                               : QStringLiteral("-")};
        for (int c = 0; c < cells.size(); ++c)
            table->setItem(r, c, new QTableWidgetItem(cells.at(c)));
    }
    table->resizeColumnsToContents();
    auto *plot = new TFoscPlot(this);
    plot->SetRows(rows);
    // The rates: the listing's lines after one per row.
    const std::vector<std::string> listing = record::Listing(rows);
    QStringList rates;
    for (std::size_t i = rows.size(); i < listing.size(); ++i)
        rates << QString::fromStdString(listing[i]).mid(int(std::string("history: ").size()));
    auto *summary = new QLabel(rows.empty() ? QStringLiteral("No calibration of ") + radioId + QStringLiteral(" in the log")
                                            : rates.isEmpty() ? QStringLiteral("No rate: no two passed writes 10 days apart")
                                                              : rates.join(QLatin1Char('\n')),
                               this);
    summary->setObjectName(QStringLiteral("HistoryRates"));
    summary->setTextFormat(Qt::PlainText);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table, 1);
    layout->addWidget(summary);
    layout->addWidget(plot, 1);
    layout->addWidget(buttons);
    resize(640, 480);
}
