#pragma once

#include <QList>
#include <QPointF>
#include <QWidget>

// v with that many decimals; a value that rounds to zero is "0.00", never "-0.00".
QString FixedText(double v, int decimals);

// The readings since the oscillator was set, as their offset in ppm from the
// set's nominal frequency against seconds, and the band the last window's
// readings must fit in. Drawn with QPainter: Qt Charts is not available for
// every build.
class TTrend : public QWidget
{
    Q_OBJECT
public:
    explicit TTrend(QWidget *parent = nullptr);

    // points: (seconds, ppm) in time order. The band spans the window's
    // seconds from..to and bandPpm around its middle, centrePpm.
    void SetPoints(const QList<QPointF> &points);
    void SetBand(double fromSeconds, double toSeconds, double centrePpm, double bandPpm, bool settled);
    const QList<QPointF> &Points() const { return points; }

    QSize sizeHint() const override { return {360, 150}; }
    QSize minimumSizeHint() const override { return {240, 110}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QPointF> points;
    double bandFrom = 0, bandTo = 0, bandCentre = 0, bandHeight = 0;
    bool hasBand = false;
    bool settled = false;
};
