/*
 * Shows one radio's log rows as a table with rate lines and two plots against time, and writes the
 * same content to CSV or PDF. A radio comes in through the constructor or the picker; both end in
 * ShowRadio, which keeps a copy of the rows and refills the table, plots and rates from them.
 * Table row r stands for entry r of that copy, and the report lookup and the CSV export rely on
 * it, so sorting the table by itself would break them. The PDF reuses the table's texts and column
 * widths, the rates label and the plots' own drawing code.
 */
#include "console/HistoryDialog.h"
#include "console/Trend.h"

#include "platform/Dialogs.h"
#include "platform/SafeFile.h"
#include "record/Report.h"

#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Index 0 is the 40 MHz set and 1 the 29 MHz set, here and in SetNames, as in points, foscPpm and
// asLeftPpm.
const QColor SetColours[] = {QColor(20, 80, 170), QColor(200, 90, 20)};
const char *const SetNames[] = {"40 MHz set", "29 MHz set"};
// The order must match Columns and the cells built in ShowRadio: the values index both, and also
// tell the CSV export which columns are numbers.
enum Column { TimeColumn, KindColumn, ResultColumn, Fosc40Column, Fosc29Column, VerdictColumn, OperatorColumn, ReportColumn };

QString Text(const std::string &text)
{
    return QString::fromStdString(text);
}

// "2026-12-17 09:47" in this computer's time; the text as logged when it is none.
QString Readable(const std::string &iso)
{
    const QDateTime at = QDateTime::fromString(Text(iso), Qt::ISODate);
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : Text(iso);
}

// The "-" for a missing value is also what ExportCsv looks for to leave the field empty, so the
// two must change together.
QString Ppm(const std::optional<double> &ppm)
{
    return ppm ? Text(record::SignedDecimal(*ppm, 3)) : QStringLiteral("-");
}

} // namespace

// Header texts of the table, the CSV and the PDF, in the order of the Column enum; the table takes
// its column count from here.
const QStringList THistoryDialog::Columns{QStringLiteral("Time"),      QStringLiteral("Kind"),
                                          QStringLiteral("Result"),    QStringLiteral("40 MHz Fosc (ppm)"),
                                          QStringLiteral("29 MHz Fosc (ppm)"), QStringLiteral("Verdict"),
                                          QStringLiteral("Operator"),  QStringLiteral("Report")};

TFoscPlot::TFoscPlot(QWidget *parent, TSeries shownSeries)
    : QWidget(parent)
    , series(shownSeries)
{
    setObjectName(series == TSeries::Fosc ? QStringLiteral("FoscPlot") : QStringLiteral("AsLeftPlot"));
    setMinimumSize(420, 140);
}

// Rebuilds the points from scratch. They stay in row order and Draw joins them in that order, so
// the rows are expected oldest first.
void TFoscPlot::SetRows(const std::vector<record::LogRow> &rows)
{
    for (auto &set : points)
        set.clear();
    // Without this a newly picked radio whose log holds no tolerance would keep the lines of the
    // one before.
    tolerance.reset();
    for (const record::LogRow &row : rows) {
        // A row whose time cannot be read has no place on the date axis and is left out, even when
        // it holds values.
        const std::optional<long long> at = record::UtcSeconds(row.time);
        if (row.kind != "write" || !at)
            continue;
        if (series == TSeries::AsLeft) {
            // What was measured after the correction, passed or not; the
            // latest write's tolerance.
            for (int s = 0; s < 2; ++s)
                if (row.asLeftPpm[s])
                    points[s].push_back({double(*at), *row.asLeftPpm[s]});
            // Each later row overwrites the earlier one, so the last row with a tolerance decides;
            // a row without one leaves it as it was.
            if (row.tolerancePpm)
                tolerance = row.tolerancePpm;
            // Leaves before the passed check below, which applies to the Fosc series only.
            continue;
        }
        // Only what a passed write found: a failed one calibrated nothing.
        if (!row.passed)
            continue;
        for (int s = 0; s < 2; ++s)
            if (row.foscPpm[s])
                points[s].push_back({double(*at), *row.foscPpm[s]});
    }
    update();
}

int TFoscPlot::Points(int set) const
{
    // A set other than 0 or 1 counts as having no points.
    return set >= 0 && set < 2 ? int(points[set].size()) : 0;
}

void TFoscPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    Draw(p, rect());
}

// Works from the painter's font and the given rectangle alone, so the window and the PDF share it.
// It first finds the range of all points, then widens it, then maps seconds and ppm onto the plot
// rectangle.
void TFoscPlot::Draw(QPainter &p, const QRectF &area) const
{
    // Pairs with the restore on both ways out: PrintPdf draws two plots with one painter, and pen,
    // brush and antialiasing must not carry over from the first.
    p.save();
    p.fillRect(area, palette().color(QPalette::Base));
    const QFontMetrics metrics(p.font());
    // Room for the ppm labels on the left, the title above and the dates below, measured in the
    // current font.
    const QRectF plot = area.adjusted(metrics.horizontalAdvance(QStringLiteral("+00.00")) + 10, metrics.height() + 4,
                                      -10, -metrics.height() - 6);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(plot);
    const QString title = series == TSeries::Fosc ? QStringLiteral("Crystal Fosc off nominal, passed writes")
                                                  : QStringLiteral("Output as left after each write");
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRectF(plot.left(), area.top(), plot.width(), metrics.height() + 2), Qt::AlignLeft, title);
    // One range over both sets, so their lines share the axes. The first point sets all four
    // limits; starting from the zeros instead would stretch the time axis back to 1970.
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
    // Both sets are empty: there is no range to scale by, so only the frame, the title and this
    // text are drawn.
    if (!any) {
        p.drawText(plot, Qt::AlignCenter,
                   series == TSeries::Fosc ? QStringLiteral("No passed calibration")
                                           : QStringLiteral("No write measured after its correction"));
        p.restore();
        return;
    }
    // Takes the limits into the range, so both dashed lines fall inside the plot even when all
    // points lie close to nominal.
    if (tolerance) {
        lo = std::min(lo, -*tolerance);
        hi = std::max(hi, *tolerance);
    }
    // At least one day (86400 s) wide. A single point would otherwise make t1 equal t0 and x()
    // divide by zero; now it sits at the left edge.
    if (t1 - t0 < 86400)
        t1 = t0 + 86400;
    // At least a 1 ppm span: a steady crystal is a flat line, not noise blown up.
    const double middle = (lo + hi) / 2, half = std::max((hi - lo) / 2 * 1.1, 0.5);
    lo = middle - half;
    hi = middle + half;
    const auto x = [&](double seconds) { return plot.left() + (seconds - t0) / (t1 - t0) * plot.width(); };
    // Measured up from the bottom edge, since the painter's y grows downwards: lo lands on the
    // bottom line and hi on the top one.
    const auto y = [&](double ppm) { return plot.bottom() - (ppm - lo) / (hi - lo) * plot.height(); };
    const auto at = [&](const TPoint &pt) { return QPointF(x(pt.seconds), y(pt.ppm)); };
    // Dates are in local time, as in the table's time column.
    const auto date = [](double seconds) {
        return QDateTime::fromSecsSinceEpoch(qint64(seconds)).toString(QStringLiteral("yyyy-MM-dd"));
    };
    const qreal label = plot.left() - 4;
    p.drawText(QRectF(area.left(), plot.top() - 2, label - area.left(), metrics.height()), Qt::AlignRight,
               FixedText(hi, 2));
    p.drawText(QRectF(area.left(), plot.bottom() - metrics.height() + 2, label - area.left(), metrics.height()),
               Qt::AlignRight, FixedText(lo, 2));
    p.drawText(QRectF(area.left(), plot.center().y() - metrics.height() / 2.0, label - area.left(), metrics.height()),
               Qt::AlignRight, QStringLiteral("ppm"));
    p.drawText(QRectF(plot.left(), plot.bottom() + 2, plot.width(), metrics.height()), Qt::AlignLeft, date(t0));
    p.drawText(QRectF(plot.left(), plot.bottom() + 2, plot.width(), metrics.height()), Qt::AlignRight, date(t1));
    if (tolerance) {
        // The tolerance either side of nominal, and nominal itself.
        p.setPen(QPen(QColor(190, 30, 30), 1, Qt::DashLine));
        for (const double limit : {-*tolerance, *tolerance})
            p.drawLine(QPointF(plot.left(), y(limit)), QPointF(plot.right(), y(limit)));
        p.drawText(QRectF(plot.left(), y(*tolerance) - metrics.height(), plot.width() - 4, metrics.height()),
                   Qt::AlignRight, QStringLiteral("tolerance +/-") + FixedText(*tolerance, 3) + QStringLiteral(" ppm"));
        p.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DotLine));
        // Drawn only with a tolerance, which has put zero inside the range; without one, zero may
        // lie outside the plot.
        p.drawLine(QPointF(plot.left(), y(0)), QPointF(plot.right(), y(0)));
    }
    p.setRenderHint(QPainter::Antialiasing);
    for (int s = 0; s < 2; ++s) {
        if (points[s].empty())
            continue;
        QPainterPath path;
        // A set with one point gets no visible line, only the dot drawn below.
        path.moveTo(at(points[s].front()));
        for (const TPoint &pt : points[s])
            path.lineTo(at(pt));
        p.setPen(QPen(SetColours[s], 1.5));
        // The path is open; with a brush left set, the area under it would be filled.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setBrush(SetColours[s]);
        for (const TPoint &pt : points[s])
            p.drawEllipse(at(pt), 2.5, 2.5);
        // The set's name in its own colour serves as legend. The second starts 90 units to the
        // right, whether or not the first is there.
        p.drawText(QPointF(plot.left() + 6 + s * 90, plot.top() + metrics.ascent() + 2),
                   QString::fromLatin1(SetNames[s]));
    }
    p.restore();
}

// Builds the widgets, then fills them through ShowRadio, which has to come last because it touches
// the picker, table, plots, rates and buttons. The picker does nothing until SetRadios has
// supplied a way to read rows.
THistoryDialog::THistoryDialog(const QString &radioId, const std::vector<record::LogRow> &rows, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("History"));
    RadioBox = new QComboBox(this);
    RadioBox->setObjectName(QStringLiteral("RadioBox"));
    // Has to come before the completer and line edit are used below: a combo box that is not
    // editable has neither.
    RadioBox->setEditable(true);
    // Otherwise Return would add whatever was typed to the list of IDs.
    RadioBox->setInsertPolicy(QComboBox::NoInsert);
    RadioBox->setMinimumContentsLength(16);
    // Typing filters the IDs, anywhere in them.
    RadioBox->completer()->setFilterMode(Qt::MatchContains);
    // The default inline completion can only extend what was typed from the start; a match in the
    // middle of an ID needs the popup.
    RadioBox->completer()->setCompletionMode(QCompleter::PopupCompletion);
    RadioBox->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    // Picking from the list and pressing Return both lead to Pick. If both fire for one choice,
    // the second finds the radio already shown and does nothing.
    connect(RadioBox, &QComboBox::textActivated, this, [this](const QString &text) { Pick(text); });
    connect(RadioBox->lineEdit(), &QLineEdit::returnPressed, this, [this] { Pick(RadioBox->currentText()); });
    auto *pickRow = new QHBoxLayout;
    auto *pickLabel = new QLabel(QStringLiteral("Radio:"), this);
    pickLabel->setBuddy(RadioBox);
    pickRow->addWidget(pickLabel);
    pickRow->addWidget(RadioBox, 1);

    Table = new QTableWidget(0, int(Columns.size()), this);
    Table->setObjectName(QStringLiteral("HistoryTable"));
    Table->setHorizontalHeaderLabels(Columns);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->verticalHeader()->setVisible(false);
    // The result gives way where the screen is narrow (its whole text in the
    // tooltip), so the verdict and the report number stay in sight.
    Table->horizontalHeader()->setSectionResizeMode(ResultColumn, QHeaderView::Stretch);
    Table->setToolTip(QStringLiteral("Double-click a calibration write to open its report"));
    connect(Table, &QTableWidget::cellActivated, this, [this](int row, int) { OpenReport(row); });
    // Looks on the disk at each change of selection, so the button is enabled only for a row whose
    // report file is there. OpenButton is created further down, which is fine as no row can be
    // selected before then.
    connect(Table, &QTableWidget::itemSelectionChanged, this,
            [this] { OpenButton->setEnabled(Table->currentRow() >= 0 && !ReportOf(Table->currentRow()).isEmpty()); });

    Plot = new TFoscPlot(this);
    AsLeftPlot = new TFoscPlot(this, TFoscPlot::TSeries::AsLeft);
    Rates = new QLabel(this);
    Rates->setObjectName(QStringLiteral("HistoryRates"));
    Rates->setTextFormat(Qt::PlainText);

    OpenButton = new QPushButton(QStringLiteral("Open report"), this);
    OpenButton->setObjectName(QStringLiteral("OpenReport"));
    OpenButton->setEnabled(false);
    connect(OpenButton, &QPushButton::clicked, this, [this] { OpenReport(Table->currentRow()); });
    ExportButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    ExportButton->setObjectName(QStringLiteral("ExportCsv"));
    connect(ExportButton, &QPushButton::clicked, this, [this] {
        const QString path = AskFile(QStringLiteral("Export the history"), QStringLiteral("CSV files (*.csv)"),
                                     QStringLiteral(".csv"));
        // An empty path means the file dialog was cancelled: nothing is written and no message
        // appears.
        if (QString why; !path.isEmpty() && !ExportCsv(path, why))
            TDialogs::ShowMessage(QStringLiteral("Cannot write ") + QDir::toNativeSeparators(path), why);
    });
    PrintButton = new QPushButton(QStringLiteral("Print to PDF..."), this);
    PrintButton->setObjectName(QStringLiteral("PrintPdf"));
    connect(PrintButton, &QPushButton::clicked, this, [this] {
        const QString path
            = AskFile(QStringLiteral("Print the history"), QStringLiteral("PDF files (*.pdf)"), QStringLiteral(".pdf"));
        if (QString why; !path.isEmpty() && !PrintPdf(path, why))
            TDialogs::ShowMessage(QStringLiteral("Cannot write ") + QDir::toNativeSeparators(path), why);
        else if (!path.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(OpenButton, QDialogButtonBox::ActionRole);
    buttons->addButton(ExportButton, QDialogButtonBox::ActionRole);
    buttons->addButton(PrintButton, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *plots = new QHBoxLayout;
    plots->addWidget(Plot, 1);
    plots->addWidget(AsLeftPlot, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(pickRow);
    layout->addWidget(Table, 1);
    layout->addWidget(Rates);
    layout->addLayout(plots, 1);
    layout->addWidget(buttons);
    ShowRadio(radioId, rows);
}

// Replaces the list of IDs without changing the radio shown or reading any rows.
void THistoryDialog::SetRadios(const QStringList &radioIds,
                               std::function<std::vector<record::LogRow>(const QString &)> readRows)
{
    ids = radioIds;
    rowsOf = std::move(readRows);
    // Clearing and refilling the box changes its text, so the shown ID is put back afterwards.
    // findText gives -1 for an ID not in the list, which selects nothing, and setEditText still
    // shows it. None of these calls emits textActivated, so Pick does not run.
    const QString now = radio;
    RadioBox->clear();
    RadioBox->addItems(ids);
    RadioBox->setCurrentIndex(RadioBox->findText(now));
    RadioBox->setEditText(now);
}

// An ID that is not in the list is looked up too; ShowRadio then says the log has no calibration
// of it.
void THistoryDialog::Pick(const QString &text)
{
    const QString id = text.trimmed();
    // Calling an empty std::function would throw, so nothing happens before SetRadios has set one.
    if (id == radio || !rowsOf)
        return;
    ShowRadio(id, rowsOf(id));
}

// The one place where the shown radio changes: ID, row copy, title, table, plots, rates and
// buttons are set together, so they always belong to the same radio.
void THistoryDialog::ShowRadio(const QString &radioId, const std::vector<record::LogRow> &rows)
{
    radio = radioId;
    shown = rows;
    setWindowTitle(radioId.isEmpty() ? QStringLiteral("History") : QStringLiteral("History of ") + radioId);
    if (RadioBox->currentText() != radioId)
        RadioBox->setEditText(radioId);
    Table->clearContents();
    Table->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const record::LogRow &row = rows[std::size_t(r)];
        // What the log does not hold stays empty.
        const QStringList cells{Readable(row.time),         Text(row.kind),        QString::fromStdString(row.result + record::ChangedMark(row)),
                                Ppm(row.foscPpm[0]),        Ppm(row.foscPpm[1]),   Text(row.verdict),
                                Text(row.operatorName),     Text(row.reportNumber)};
        // The table takes ownership of the items and clearContents deletes them. Every cell gets
        // one, even when its text is empty, because the exports call item(r, c)->text() without a
        // check.
        for (int c = 0; c < cells.size(); ++c)
            Table->setItem(r, c, new QTableWidgetItem(cells.at(c)));
        Table->item(r, TimeColumn)->setToolTip(Text(row.time));
        Table->item(r, ResultColumn)->setToolTip(cells.at(ResultColumn));
    }
    Table->resizeColumnsToContents();
    Plot->SetRows(rows);
    AsLeftPlot->SetRows(rows);
    // The rates: the listing's lines after one per row.
    const std::vector<std::string> listing = record::Listing(rows);
    QStringList rates;
    // Cuts as many characters as "history: " has, without looking at them, so that prefix here and
    // the one record::Listing writes must stay the same.
    for (std::size_t i = rows.size(); i < listing.size(); ++i)
        rates << Text(listing[i]).mid(int(std::string("history: ").size()));
    // The first case that holds wins: no radio chosen, no rows for it, rows but no rate, and last
    // the rates, one per line. PrintPdf prints this text as it stands.
    Rates->setText(radioId.isEmpty() ? QStringLiteral("Choose the radio above")
                   : rows.empty()    ? QStringLiteral("No calibration of ") + radioId + QStringLiteral(" in the log")
                   : rates.isEmpty() ? QStringLiteral("No rate: no two passed writes 10 days apart")
                                     : rates.join(QLatin1Char('\n')));
    ExportButton->setEnabled(!rows.empty());
    PrintButton->setEnabled(!rows.empty());
    OpenButton->setEnabled(false);
    // Every column in sight, as far as the screen allows.
    int width = 0;
    // What each column's contents ask, the stretched result's too.
    const QAbstractItemView *view = Table;
    for (int c = 0; c < Table->columnCount(); ++c)
        width += std::max(view->sizeHintForColumn(c), Table->horizontalHeader()->sectionSizeHint(c));
    const QRect room = screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 800);
    // Contents of 900 give a width of 960. A screen 1280 wide allows up to 1200, one 800 wide up
    // to 760. The inner max keeps the upper bound at 640 or more on a smaller screen, since
    // std::clamp needs it not below the lower one.
    resize(std::clamp(width + 60, 640, std::max(640, std::min(1200, room.width() - 40))), std::max(height(), 520));
    // Once on screen, a window that has grown past the edge is centred again; one that still fits
    // stays where the operator put it.
    if (isVisible() && !room.contains(frameGeometry()))
        move(room.center() - rect().center());
}

// Derives the file name from the row's time with ReportName, the log holding no path, and returns
// the first candidate that exists in the report folder.
QString THistoryDialog::ReportOf(int row) const
{
    if (row < 0 || row >= int(shown.size()) || shown[std::size_t(row)].kind != "write" || reportFolder.isEmpty())
        return {};
    const record::LogRow &logged = shown[std::size_t(row)];
    record::Record named;
    named.time = logged.time;
    const QString name = ReportName(named);
    QStringList candidates;
    // A second report in the same second took a number, and its row says which.
    const QString number = Text(logged.reportNumber);
    const qsizetype dash = number.lastIndexOf(QLatin1Char('-'));
    // With a number ending in "-2", the four characters of ".pdf" are cut from the name and
    // "-2.pdf" is added, and that file is tried first. An ending that is no number, or below 2,
    // adds no candidate; toInt gives 0 for text.
    if (bool numbered = false; dash > 0 && number.mid(dash + 1).toInt(&numbered) >= 2 && numbered)
        candidates << name.chopped(4) + number.mid(dash) + QStringLiteral(".pdf");
    candidates << name;
    for (const QString &candidate : candidates) {
        const QString path = QDir(reportFolder).filePath(candidate);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

void THistoryDialog::OpenReport(int row)
{
    // The Open button passes currentRow(), which is -1 when there is no current row.
    if (row < 0 || row >= int(shown.size()))
        return;
    // Looked up again although the button was enabled by the same test: a double click comes here
    // for any row, and the file may have gone since.
    const QString report = ReportOf(row);
    if (report.isEmpty()) {
        TDialogs::ShowMessage(shown[std::size_t(row)].kind != "write"
                                  ? QStringLiteral("Only a calibration write has a report")
                                  : QStringLiteral("The report of this write is not in ")
                                      + QDir::toNativeSeparators(reportFolder));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(report)))
        TDialogs::ShowMessage(QStringLiteral("Cannot open ") + QDir::toNativeSeparators(report));
}

// Returns the chosen path, or an empty string on Cancel. The suggested name is built from the
// radio's ID: "AB/12 3" with ".csv" gives "history-AB_12_3.csv".
QString THistoryDialog::AskFile(const QString &caption, const QString &filter, const QString &suffix)
{
    QString base = radio;
    // An ID may hold characters such as / or : that a file name cannot; all but letters, digits, -
    // and _ become _.
    for (QChar &c : base)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    QFileDialog dialog(this, caption, QDir(reportFolder).filePath(QStringLiteral("history-") + base + suffix), filter);
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added when the operator types a name without a suffix; mid(1) drops the dot.
    dialog.setDefaultSuffix(suffix.mid(1));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

bool THistoryDialog::ExportCsv(const QString &path, QString &why) const
{
    // Quoted and guarded as the log is: a text a spreadsheet would run as
    // a formula is shown behind a '; the numbers stay numbers.
    const auto line = [](const QStringList &cells, const auto &isNumber) {
        std::vector<std::string> fields;
        for (int c = 0; c < cells.size(); ++c) {
            const std::string cell = cells[c].toStdString();
            fields.push_back(isNumber(c) ? cell : record::Guarded(cell));
        }
        return record::CsvLine(fields);
    };
    const auto isNumber = [](int c) { return c == Fosc40Column || c == Fosc29Column; };
    std::string text = line(Columns, [](int) { return false; });
    for (int r = 0; r < Table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < Table->columnCount(); ++c) {
            // The time as logged, with its offset: a spreadsheet sorts it.
            const QString cell = c == TimeColumn ? Text(shown[std::size_t(r)].time) : Table->item(r, c)->text();
            // The dash stands for "no value" on screen; in a number column it would be text, so
            // the field is left empty.
            cells << (isNumber(c) && cell == QLatin1String("-") ? QString() : cell);
        }
        text += line(cells, isNumber);
    }
    return WriteVerified(path, QByteArray::fromStdString(text), why);
}

// Draws top down with y as the running position: title, print time, table, rates, plots. Rows and
// plots start a new page when they do not fit.
bool THistoryDialog::PrintPdf(const QString &path, QString &why) const
{
    {
        // Opening the file first gives a reason to show, such as a denied access, which QPdfWriter
        // does not report. It empties an existing file, and the block closes it again before the
        // writer opens the same path.
        QFile probe(path);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            why = probe.errorString();
            return false;
        }
    }
    QPdfWriter pdf(path);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageOrientation(QPageLayout::Landscape);
    // Set before the page is measured: pdf.width() and pdf.height() are in units of this
    // resolution.
    pdf.setResolution(120);
    pdf.setTitle(windowTitle());
    // Declared after pdf so that on an early return the painter is destroyed before the device it
    // draws on.
    QPainter p;
    if (!p.begin(&pdf)) {
        why = QStringLiteral("cannot draw the page");
        return false;
    }
    QFont font = p.font();
    font.setPointSizeF(8);
    p.setFont(font);
    const QRectF page(0, 0, pdf.width(), pdf.height());
    const QFontMetricsF metrics(font);
    const qreal line = metrics.height() * 1.25;
    qreal y = 0;
    QFont bold = font;
    bold.setBold(true);
    bold.setPointSizeF(11);
    p.setFont(bold);
    p.drawText(QPointF(0, y + QFontMetricsF(bold).ascent()), windowTitle());
    y += QFontMetricsF(bold).height() * 1.5;
    p.setFont(font);
    p.drawText(QPointF(0, y + metrics.ascent()),
               QStringLiteral("Printed ") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    y += line * 1.5;
    // Columns as wide as the table's, scaled to the page.
    qreal total = 0;
    for (int c = 0; c < Table->columnCount(); ++c)
        total += Table->columnWidth(c);
    // With columns adding up to 1000 and a page 1300 wide, a column of 100 becomes 130, so the
    // table fills the page whatever the window's size.
    const qreal scale = total > 0 ? page.width() / total : 1;
    // Prints one line of cells and moves y down. A text too long for its column ends in an
    // ellipsis, and 4 units stay free between columns.
    const auto row = [&](const QStringList &cells, bool header) {
        if (y + line > page.height()) {
            pdf.newPage();
            y = 0;
        }
        qreal x = 0;
        QFont f = font;
        f.setBold(header);
        p.setFont(f);
        for (int c = 0; c < cells.size(); ++c) {
            const qreal w = Table->columnWidth(c) * scale;
            p.drawText(QRectF(x, y, w - 4, line), Qt::AlignLeft | Qt::AlignVCenter,
                       metrics.elidedText(cells[c], Qt::ElideRight, w - 4));
            x += w;
        }
        y += line;
    };
    row(Columns, true);
    for (int r = 0; r < Table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < Table->columnCount(); ++c)
            cells << Table->item(r, c)->text();
        row(cells, false);
    }
    y += line;
    // The row lambda leaves its own font on the painter; the rates go back to the plain one.
    p.setFont(font);
    for (const QString &rate : Rates->text().split(QLatin1Char('\n'))) {
        p.drawText(QPointF(0, y + metrics.ascent()), rate);
        y += line;
    }
    // Two plots side by side, each at most half as high as half the page is wide: a page of 1300
    // by 900 gives min(360, 325) = 325. If that does not fit below the rates, both move to a new
    // page.
    const qreal plotHeight = std::min<qreal>(page.height() * 0.4, page.width() / 2 * 0.5);
    if (y + plotHeight > page.height()) {
        pdf.newPage();
        y = 0;
    }
    Plot->Draw(p, QRectF(0, y, page.width() / 2 - 10, plotHeight));
    AsLeftPlot->Draw(p, QRectF(page.width() / 2 + 10, y, page.width() / 2 - 10, plotHeight));
    // Ending the painter finishes the document, so a failure here still counts as not written.
    if (!p.end()) {
        why = QStringLiteral("cannot finish the PDF");
        return false;
    }
    return true;
}
