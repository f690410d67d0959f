#pragma once

#include "record/History.h"

#include <QDialog>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QPainter;
class QPushButton;
class QTableWidget;

// One line per set against the date: the crystal's Fosc off nominal (the
// passed writes), or the output as left after each write's correction,
// with the tolerance lines either side of nominal.
class TFoscPlot : public QWidget
{
public:
    enum class TSeries { Fosc, AsLeft };
    explicit TFoscPlot(QWidget *parent = nullptr, TSeries series = TSeries::Fosc);
    void SetRows(const std::vector<record::LogRow> &rows);
    // Points drawn per set, for the tests.
    int Points(int set) const;
    // The tolerance drawn, in ppm either side of nominal; none without one in the log.
    std::optional<double> Tolerance() const { return tolerance; }
    // Drawn into any rectangle: the window, and the printed page.
    void Draw(QPainter &p, const QRectF &area) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct TPoint
    {
        double seconds;
        double ppm;
    };
    TSeries series;
    std::vector<TPoint> points[2];
    std::optional<double> tolerance;
};

// "History of this radio...": the radio picked from the IDs in the log
// (typing filters them), its rows as a table, the crystal's rates and the
// plots; a row opens its report; the table exports to CSV and prints to PDF.
class THistoryDialog : public QDialog
{
    Q_OBJECT
public:
    THistoryDialog(const QString &radioId, const std::vector<record::LogRow> &rows, QWidget *parent = nullptr);

    // The IDs the picker offers, and how the rows of the one picked are read.
    void SetRadios(const QStringList &ids, std::function<std::vector<record::LogRow>(const QString &)> rowsOf);
    // The folder of the log, where its reports are.
    void SetReportFolder(const QString &folder) { reportFolder = folder; }
    void ShowRadio(const QString &radioId, const std::vector<record::LogRow> &rows);

    // The report of a table row, where the log's folder holds it; empty
    // for a row without one, or when it is not there.
    QString ReportOf(int row) const;
    void OpenReport(int row);
    // The table as shown, the times as logged; false with why when it cannot be written.
    bool ExportCsv(const QString &path, QString &why) const;
    // The table and the plots on an A4 page (a PDF: the Windows build has no printing module).
    bool PrintPdf(const QString &path, QString &why) const;

    QComboBox *RadioBox = nullptr;
    QTableWidget *Table = nullptr;
    QLabel *Rates = nullptr;
    TFoscPlot *Plot = nullptr;
    TFoscPlot *AsLeftPlot = nullptr;
    QPushButton *OpenButton = nullptr;
    QPushButton *ExportButton = nullptr;
    QPushButton *PrintButton = nullptr;

    // The table's columns, in order.
    static const QStringList Columns;

private:
    QString AskFile(const QString &caption, const QString &filter, const QString &suffix);
    void Pick(const QString &text);

    QString radio;
    std::vector<record::LogRow> shown;
    QStringList ids;
    std::function<std::vector<record::LogRow>(const QString &)> rowsOf;
    QString reportFolder;
};
