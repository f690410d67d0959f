#pragma once

#include "record/History.h"

#include <QDialog>
#include <QWidget>

#include <vector>

// Fosc off nominal in ppm against the date, one line per set.
class TFoscPlot : public QWidget
{
public:
    explicit TFoscPlot(QWidget *parent = nullptr);
    void SetRows(const std::vector<record::LogRow> &rows);
    // Points drawn per set, for the tests.
    int Points(int set) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct TPoint
    {
        double seconds;
        double ppm;
    };
    std::vector<TPoint> points[2];
};

// "History of this radio...": the log's rows of one radio as a table, the
// crystal's rates, and the plot.
class THistoryDialog : public QDialog
{
public:
    THistoryDialog(const QString &radioId, const std::vector<record::LogRow> &rows, QWidget *parent = nullptr);
};
