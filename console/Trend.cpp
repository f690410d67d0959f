/*
 * Draws a trace of (seconds, ppm) points, with an optional filled band behind it. The setters only
 * store their values and call update(); paintEvent runs later and works out both scales afresh
 * from the stored points and band, so nothing derived is kept between repaints. FixedText is open
 * to other code too, so that a number shown elsewhere loses a negative zero in the same way.
 */
#include "console/Trend.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

TTrend::TTrend(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Trend"));
    // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
    // rect before it draws anything.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TTrend::SetPoints(const QList<QPointF> &value)
{
    points = value;
    update();
}

void TTrend::SetBand(double fromSeconds, double toSeconds, double centrePpm, double bandPpm, bool isSettled)
{
    bandFrom = fromSeconds;
    bandTo = toSeconds;
    bandCentre = centrePpm;
    bandHeight = bandPpm;
    hasBand = true;
    settled = isSettled;
    update();
}

QString FixedText(double v, int decimals)
{
    const QString text = QString::number(v, 'f', decimals);
    // -0.004 with 2 decimals formats as "-0.00", which reads back as zero and loses its sign;
    // -0.01 keeps it.
    return text.startsWith(QLatin1Char('-')) && text.toDouble() == 0 ? text.mid(1) : text;
}

namespace {

// A ppm label with as many decimals as the scale needs.
QString PpmLabel(double ppm, double range)
{
    // A range of 0.5 gives ceil(0.30) + 2 = 3 decimals; a range of 20 gives 1, raised to 2. The
    // 1e-6 floor keeps log10 finite.
    const int decimals = std::clamp(int(std::ceil(-std::log10(std::max(range, 1e-6)))) + 2, 2, 6);
    const QString text = FixedText(ppm, decimals);
    return (text.startsWith(QLatin1Char('-')) ? QString() : QStringLiteral("+")) + text + QStringLiteral(" ppm");
}

} // namespace

void TTrend::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QFontMetrics fm = p.fontMetrics();
    const int left = fm.horizontalAdvance(QStringLiteral("+00.0000 ppm")) + 6;
    const QRectF plot = QRectF(rect()).adjusted(left, 6, -8, -fm.height() - 6);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(plot);
    if (points.isEmpty())
        return;

    double lo = points.first().y(), hi = lo;
    for (const QPointF &pt : points) {
        lo = std::min(lo, pt.y());
        hi = std::max(hi, pt.y());
    }
    // The band takes part in the limits, so it stays inside the plot even when the readings lie
    // away from it.
    if (hasBand) {
        lo = std::min(lo, bandCentre - bandHeight / 2);
        hi = std::max(hi, bandCentre + bandHeight / 2);
    }
    // Never narrower than twice the band, so a settled trace stays flat.
    const double least = std::max(2 * bandHeight, 1e-6);
    // The floor of 1e-6 also keeps y() from dividing by zero when all points are equal. With a 2
    // ppm band around 1 and readings inside it, 0..2 widens to -1..3.
    if (hi - lo < least) {
        const double mid = (hi + lo) / 2;
        lo = mid - least / 2;
        hi = mid + least / 2;
    }
    const double pad = (hi - lo) * 0.08;
    lo -= pad;
    hi += pad;
    // Relies on the last point being the latest; the minimum of 1 s avoids a division by zero for
    // a lone point at 0 s.
    const double t1 = std::max(points.last().x(), 1.0);
    const auto x = [&](double s) { return plot.left() + s / t1 * plot.width(); };
    // Widget coordinates grow downwards, so the ppm value is taken off the bottom edge.
    const auto y = [&](double ppm) { return plot.bottom() - (ppm - lo) / (hi - lo) * plot.height(); };

    if (hasBand) {
        const QColor fill = settled ? QColor(60, 170, 80, 70) : QColor(230, 160, 40, 70);
        const QRectF band(QPointF(x(bandFrom), y(bandCentre + bandHeight / 2)),
                          QPointF(x(bandTo), y(bandCentre - bandHeight / 2)));
        p.fillRect(band.normalized(), fill);
    }

    // Not antialiased: a fast gate draws this ten times a second.
    QPolygonF trace;
    trace.reserve(points.size());
    for (const QPointF &pt : points)
        trace << QPointF(x(pt.x()), y(pt.y()));
    p.setPen(QPen(palette().color(QPalette::Text), 1));
    p.drawPolyline(trace);
    // Dots while they stand apart.
    if (trace.size() * 6 < plot.width())
        for (const QPointF &pt : trace)
            p.drawRect(QRectF(pt.x() - 1, pt.y() - 1, 2, 2));

    p.setPen(palette().color(QPalette::Text));
    const double range = hi - lo;
    p.drawText(QRectF(0, plot.top() - 2, left - 4, fm.height()), Qt::AlignRight | Qt::AlignTop, PpmLabel(hi, range));
    p.drawText(QRectF(0, plot.bottom() - fm.height() + 2, left - 4, fm.height()), Qt::AlignRight | Qt::AlignBottom,
               PpmLabel(lo, range));
    const QRectF below(plot.left(), plot.bottom() + 2, plot.width(), fm.height());
    p.drawText(below, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("0 s"));
    p.drawText(below, Qt::AlignRight | Qt::AlignTop, QString::number(points.last().x(), 'f', 0) + QStringLiteral(" s"));
}
