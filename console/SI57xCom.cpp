/*
 * Runs the main window: it builds the buttons, menus, status line and progress bar, and starts
 * each sequence that talks to the radio. Sequences go through RunProcedure(), which lets one run
 * at a time, disables the other ways to start one, and tidies up afterwards. The work itself is
 * done by a TProcedures object made for each call, which comes back to this window for questions,
 * entries, status text and progress. What must outlast a sequence lives in the window: the
 * calibration, the recording settings, and the flags Unwritten and EepromMixed, which decide what
 * EXIT asks. Actions that may run beside a sequence, such as EXIT or opening a folder, go through
 * Application->Guard() directly.
 */
#include "console/SI57xCom.h"

#include "counter/Counter.h"
#include "counter/CounterSettings.h"
#include "console/CounterSetup.h"
#include "console/HistoryDialog.h"
#include "console/LiveEntry.h"
#include "console/RecordsDialog.h"
#include "console/ShopDialogs.h"
#include "link/DataCom.h"
#include "link/GetCPort.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Comm.h"
#include "platform/WorkFolder.h"
#include "record/Due.h"
#include "record/Policy.h"
#include "record/Report.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

TComU *ComU = nullptr;

namespace {

// The progress bar, drawn as three solid fills. A styled bar does worse:
// the Windows style runs a glow across an unfinished bar at frame rate,
// which keeps the event loop busy through a whole write, and Fusion draws
// its outline as antialiased lines, which Qt's raster engine cuts into
// pieces for its thread pool once a line is longer than about 100 pixels:
// under Wine four threads woke for every step of the bar.
class TPlainBar final : public QProgressBar
{
public:
    explicit TPlainBar(QWidget *parent) : QProgressBar(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent); // every pixel is painted below
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QPalette &colours = palette();
        // The whole widget is filled with the frame colour first; the next fill, one pixel smaller
        // on every side, leaves that colour showing as the outline. For the 270 by 4 bar the
        // inside is 268 by 2.
        painter.fillRect(rect(), colours.color(QPalette::Window).darker(140));
        const QRect inside = rect().adjusted(1, 1, -1, -1);
        painter.fillRect(inside, colours.color(QPalette::Base));
        // The sums are done in 64 bits so that neither the span nor width times progress can
        // overflow. With an inside width of 268, 50 of 200 gives 268 * 50 / 200 = 67 pixels. An
        // empty range draws no fill and avoids a division by zero.
        const qint64 span = qint64(maximum()) - minimum();
        const qint64 done = qint64(value()) - minimum();
        if (span > 0 && done > 0) {
            const int width = int(qint64(inside.width()) * qMin(done, span) / span);
            painter.fillRect(QRect(inside.topLeft(), QSize(width, inside.height())), colours.color(QPalette::Highlight));
        }
    }
};
// The restore button fills most of the 50-pixel gap between the columns.
constexpr int RestoreX = 132;
// With the margin below, the caption has 46 - 2 * 4 = 38 pixels, which is the room given to
// Fitted().
constexpr int RestoreWidth = 46;
// Room a button's frame takes on either side of its caption.
constexpr int ButtonMargin = 4;
// The smallest size a text shrinks to before it is cut short.
constexpr int MinPixels = 8;

// The font, shrunk from the widget's own until text fits room pixels, or
// as small as it goes.
QFont Fitted(const QWidget *widget, const QString &text, int room)
{
    QFont font = widget->font();
    // Asked of QFontInfo because a font set in points reports a pixel size of -1 itself. The loop
    // then takes off one pixel at a time and stops at MinPixels even when the text is still too
    // wide, so a caller that needs the text inside the room must cut it afterwards, as SetStatus()
    // does. A text that fits at once leaves the font untouched, which SetStatus() relies on for
    // its tooltip.
    int pixels = QFontInfo(font).pixelSize();
    while (QFontMetrics(font).horizontalAdvance(text) > room && pixels > MinPixels)
        font.setPixelSize(--pixels);
    return font;
}

// The window's questions: a box in plain text (a file name or a reply is
// never markup), logged as asked, its buttons named for the tests.
class TQuestionBox : public QMessageBox
{
public:
    TQuestionBox(QWidget *parent, Icon icon, const char *name, const QString &text)
        : QMessageBox(icon, Application->Title, text, NoButton, parent)
    {
        qCDebug(lcUi) << "question" << text;
        setObjectName(QString::fromLatin1(name));
        setTextFormat(Qt::PlainText);
    }
    QPushButton *Add(const QString &caption, const char *name, ButtonRole role)
    {
        return Named(addButton(caption, role), name);
    }
    QPushButton *Add(StandardButton button, const char *name) { return Named(addButton(button), name); }

private:
    static QPushButton *Named(QPushButton *button, const char *name)
    {
        button->setObjectName(QString::fromLatin1(name));
        return button;
    }
};
} // namespace

const QString TComU::Caption = QStringLiteral("TAVIK SI571 SETUP ver 1.01 ");
const QString TComU::Version = QStringLiteral(SI571_VERSION);

TComU::TComU(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ComU"));
    Body = new QWidget(this);
    Body->setObjectName(QStringLiteral("Body"));
    Body->setFixedSize(331, 115);
    BuildMenus();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(MenuBar);
    layout->addWidget(Body);
    // The window is held to the size its layout asks for, the fixed body plus the menu bar, so the
    // absolute positions below need no resizing code.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    Label1 = new QLabel(Body);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->move(137, 8);
    // This width, 194 pixels, is the room SetStatus() shrinks or cuts its text to.
    Label1->resize(331 - 137, 13);

    Button3 = AddButton(QStringLiteral("Button3"), QStringLiteral("Frq Calbration"), 20, 20);
    Button2 = AddButton(QStringLiteral("Button2"), QStringLiteral("RSSI Calibration"), 180, 20);
    WREEP = AddButton(QStringLiteral("WREEP"), QStringLiteral("Write to EEPROM"), 20, 50);
    Button5 = AddButton(QStringLiteral("Button5"), QStringLiteral("EXIT"), 180, 50);
    R_EEP = AddButton(QStringLiteral("R_EEP"), QStringLiteral("Read EEPROM"), 20, 80);
    RST_EEP = AddButton(QStringLiteral("RST_EEP"), QStringLiteral("RESET EEPROM"), 180, 80);
    // In the gap between the two service buttons, which stay where they are.
    RESTORE_EEP = AddButton(QStringLiteral("RESTORE_EEP"), QStringLiteral("Restore"), 20, 80);
    RESTORE_EEP->setGeometry(RestoreX, 80, RestoreWidth, 25);
    RESTORE_EEP->setToolTip(QStringLiteral("Restore the EEPROM from a dump file"));
    RESTORE_EEP->setFont(Fitted(RESTORE_EEP, RESTORE_EEP->text(), RestoreWidth - 2 * ButtonMargin));

    QFont bold = Button5->font();
    bold.setBold(true);
    Button5->setFont(bold);
    QPalette red = Button5->palette();
    red.setColor(QPalette::ButtonText, Qt::red);
    Button5->setPalette(red);
    R_EEP->setVisible(false);
    RST_EEP->setVisible(false);
    RESTORE_EEP->setVisible(false);

    Progress = new TPlainBar(Body);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setGeometry(20, 108, 270, 4);
    Progress->setTextVisible(false);
    Progress->setVisible(false);
    progressPoll = new QTimer(this);
    progressPoll->setInterval(50);
    // Used only while a reply is awaited: FollowReplyProgress() starts the timer, and the bar
    // follows the bytes taken so far. Exchange() dereferences Link when there is no Line, hence
    // the test. The value is capped because QProgressBar ignores one above its maximum, which
    // would leave the bar short of full.
    connect(progressPoll, &QTimer::timeout, this, [this] {
        if (Line || Link)
            Progress->setValue(qMin<int>(int(Exchange().Taken()), Progress->maximum()));
    });

    connect(Button3, &QPushButton::clicked, this, [this] { RunProcedure(&TComU::Button3Click); });
    connect(Button2, &QPushButton::clicked, this, [this] { RunProcedure(&TComU::Button2Click); });
    connect(WREEP, &QPushButton::clicked, this, [this] { RunProcedure(&TComU::WREEPClick); });
    connect(R_EEP, &QPushButton::clicked, this, [this] { RunProcedure(&TComU::R_EEPClick); });
    connect(RST_EEP, &QPushButton::clicked, this, [this] { RunProcedure(&TComU::RST_EEPClick); });
    connect(RESTORE_EEP, &QPushButton::clicked, this, [this] { RunProcedure(&TComU::RESTORE_EEPClick); });
    // EXIT does not go through RunProcedure(), which returns at once while a sequence is running;
    // it must be able to end the program in the middle of one.
    connect(Button5, &QPushButton::clicked, this, [this] { Application->Guard(this, [this] { Button5Click(); }); });

    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    Counter = new TCounter(this);
    // No record is kept until ApplyRecordSettings() has brought the settings in; it sets this flag
    // from them and turns recordsOn on.
    RecordKeeper.Enabled = false;
    Recording.Program = QStringLiteral("si571setup");

    // Comes last because FormCreate() needs what is built above: it configures the counter, may
    // write to the status line and shows or hides the service buttons.
    Application->Guard(this, [this] { FormCreate(); });
}

TComU::~TComU() = default;

QPushButton *TComU::AddButton(const QString &name, const QString &caption, int x, int y)
{
    auto *button = new QPushButton(caption, Body);
    button->setObjectName(name);
    button->setGeometry(x, y, 110, 25);
    button->setAutoDefault(false);
    return button;
}

void TComU::FormCreate()
{
    // Compared byte for byte: same case, same length.
    const QByteArray word(SI571_SERVICE_WORD);
    // The counter's switches aside, the service word is the first argument.
    counterArguments = Application->Params.mid(1);
    CounterSettings counterSettings;
    QStringList counterErrors;
    // The counter's switches are taken out of the arguments and put into counterSettings; what is
    // left comes back in order. A faulty switch does not stop the program: its error goes to the
    // status line. The arguments are kept in counterArguments for RestoreCounterSettings() to
    // apply again.
    const QStringList plain = TakeCounterArguments(counterArguments, counterSettings, &counterErrors);
    Counter->Configure(counterSettings);
    if (!counterErrors.isEmpty())
        SetStatus(QStringLiteral("Counter: ") + counterErrors.join(QStringLiteral("; ")));
    const bool serviceMode = !plain.isEmpty() && plain.first().toLocal8Bit() == word;
    R_EEP->setVisible(serviceMode);
    RST_EEP->setVisible(serviceMode);
    RESTORE_EEP->setVisible(serviceMode);
    setWindowTitle(Caption);
}

void TComU::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window gets a show event each time it is shown, not just the first time. The flag is set
    // before the timer is queued, so a second event arriving before the timer fires cannot queue
    // the start-up twice.
    if (activated)
        return;
    activated = true;
    // Once per run, as soon as the event loop has shown the window.
    QTimer::singleShot(0, this, [this] {
        // Where the buttons are, below the menu bar, for a driver that clicks them.
        qCDebug(lcUi) << "body at" << Body->mapTo(this, QPoint(0, 0)).y();
        // Start-up is guarded by hand rather than with RunProcedure(). The chooser runs its own
        // event loop, so the flag and the disabled buttons keep a sequence from starting before
        // the port is open. As running stays null, a port failure now is reported on the status
        // line as one outside any sequence.
        procedureRunning = true;
        SetProcedureButtonsEnabled(false);
        Application->Guard(this, [this] { FormActivate(); });
        SetProcedureButtonsEnabled(true);
        recordsTotal = 0;
        procedureRunning = false;
    });
}

void TComU::FormActivate()
{
    ChoosePort();
    // Open from the start, so a streaming counter's lines are seen coming.
    counter::TFailure failure;
    // A counter that does not connect only leaves its reason on the status line; the radio's port
    // is open by then and start-up is complete without the counter.
    if (Counter->Configured() && !Counter->Connect(&failure))
        SetStatus(failure.Text());
}

void TComU::ChoosePort()
{
    // ChoosePort() serves both start-up and the Port... entry. In the second case the port is
    // still open and has to be let go before it can be probed or opened again.
    if (Link->PortOpen())
        Link->ClosePort();
    Chooser->HideAbsentPorts();
    // The link keeps the port's name: the one it had, unless another is chosen.
    QString port = Link->PortName();
    if (!Application->Terminated()) {
        qCDebug(lcUi) << "chooser";
        if (Chooser->exec() == QDialog::Accepted) {
            // Cancelling the chooser, or accepting it with no port picked, keeps the name the link
            // already had, and that port is opened again below.
            if (const QString chosen = Chooser->ChosenPort(); !chosen.isEmpty())
                port = chosen;
        }
    }
    setWindowTitle(Caption + port + QStringLiteral(": "));
    qCDebug(lcUi) << "connecting" << port;
    Link->ResetLink();
    Link->OpenPort(port, 9600, 1, 8, 'N');
}

void TComU::PortClick()
{
    // Ports hidden the first time may be there now; the one in use is
    // closed before the probe, so it is offered too.
    Chooser->ShowAllPorts();
    ChoosePort();
    SetStatus(QStringLiteral("Port ") + Link->PortName() + QStringLiteral(" open"));
}

// The kind decides how an entry runs. A Procedure entry goes through RunProcedure() and joins
// procedureEntries, so it is disabled while a sequence runs. A Plain entry is only guarded and
// stays usable then, so its handler must not touch the radio or the counter.
QAction *TComU::AddEntry(QMenu *menu, const char *name, const QString &text, TEntry kind, void (TComU::*handler)())
{
    QAction *action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    if (kind == TEntry::Procedure) {
        procedureEntries << action;
        connect(action, &QAction::triggered, this, [this, handler] { RunProcedure(handler); });
    } else {
        connect(action, &QAction::triggered, this, [this, handler] { Application->Guard(this, [&] { (this->*handler)(); }); });
    }
    return action;
}

void TComU::BuildMenus()
{
    MenuBar = new QMenuBar(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    SetupMenu = MenuBar->addMenu(QStringLiteral("&Setup"));
    SetupMenu->setObjectName(QStringLiteral("SetupMenu"));
    AddEntry(SetupMenu, "CounterEntry", QStringLiteral("Frequency counter..."), TEntry::Procedure,
             &TComU::CounterSetupClick);
    AddEntry(SetupMenu, "RecordsEntry", QStringLiteral("Records..."), TEntry::Procedure, &TComU::RecordsClick);
    AddEntry(SetupMenu, "PortEntry", QStringLiteral("Port..."), TEntry::Procedure, &TComU::PortClick);
    AddEntry(SetupMenu, "ReferencesEntry", QStringLiteral("Reference instruments..."), TEntry::Procedure,
             &TComU::ReferencesClick);
    RecordsMenu = MenuBar->addMenu(QStringLiteral("&Records"));
    RecordsMenu->setObjectName(QStringLiteral("RecordsMenu"));
    AddEntry(RecordsMenu, "HistoryEntry", QStringLiteral("History of this radio..."), TEntry::Procedure,
             &TComU::HistoryClick);
    AddEntry(RecordsMenu, "DueEntry", QStringLiteral("Radios due..."), TEntry::Procedure, &TComU::RadiosDueClick);
    AddEntry(RecordsMenu, "FolderEntry", QStringLiteral("Open work folder"), TEntry::Plain,
             &TComU::OpenWorkFolderClick);
    AddEntry(RecordsMenu, "ReportEntry", QStringLiteral("Open last report"), TEntry::Plain,
             &TComU::OpenLastReportClick);
    AddEntry(RecordsMenu, "LogEntry", QStringLiteral("Open calibration log"), TEntry::Plain,
             &TComU::OpenCalibrationLogClick);
    HelpMenu = MenuBar->addMenu(QStringLiteral("&Help"));
    HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    AddEntry(HelpMenu, "ManualEntry", QStringLiteral("Manual"), TEntry::Plain, &TComU::ManualClick);
    AddEntry(HelpMenu, "AboutEntry", QStringLiteral("About"), TEntry::Plain, &TComU::AboutClick);
    // The state is worked out when a menu opens, so it reflects the last report and the running
    // sequence at that moment.
    for (QMenu *menu : {SetupMenu, RecordsMenu, HelpMenu})
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });
}

void TComU::UpdateMenus()
{
    for (QAction *action : procedureEntries)
        action->setEnabled(!procedureRunning);
    // The record's entries once its settings are in, as in the context menu.
    for (const char *name : {"RecordsEntry", "ReferencesEntry", "HistoryEntry", "DueEntry", "ReportEntry", "LogEntry"})
        if (QAction *action = MenuBar->findChild<QAction *>(QString::fromLatin1(name)))
            action->setVisible(recordsOn);
    if (QAction *report = MenuBar->findChild<QAction *>(QStringLiteral("ReportEntry")))
        report->setEnabled(!RecordKeeper.LastReport().isEmpty());
}

// Returns the first place that holds operation.md, or an empty string when none does, which the
// callers show as not installed. cleanPath() removes the "..": a program in /usr/bin gives
// /usr/share/doc/si571setup.
QString TComU::ManualFolder()
{
    const QString program = QCoreApplication::applicationDirPath();
    const QStringList places = {
        program + QStringLiteral("/docs"),
        program + QStringLiteral("/../share/doc/si571setup"),
#ifdef SI571_SOURCE_DOCS
        QStringLiteral(SI571_SOURCE_DOCS),
#endif
    };
    for (const QString &place : places)
        if (QFileInfo::exists(place + QStringLiteral("/operation.md")))
            return QDir::cleanPath(place);
    return {};
}

void TComU::ManualClick()
{
    const QString folder = ManualFolder();
    if (folder.isEmpty()) {
        TDialogs::ShowMessage(QStringLiteral("The manual is not installed beside this program"));
        return;
    }
    const QString chapter = folder + QStringLiteral("/operation.md");
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(chapter)))
        TDialogs::ShowMessage(QStringLiteral("No program here opens ") + QDir::toNativeSeparators(chapter)
                              + QStringLiteral("; the manual is the folder ") + QDir::toNativeSeparators(folder));
}

void TComU::AboutClick()
{
    const QString folder = ManualFolder();
    TDialogs::ShowMessage(QStringLiteral("si571setup ") + Version
                          + QStringLiteral("\nCalibrates the Si571 oscillator of a 29 MHz radio\nManual: ")
                          + (folder.isEmpty() ? QStringLiteral("not installed") : QDir::toNativeSeparators(folder)));
}

void TComU::RestoreCounterSettings()
{
    // The saved settings are loaded first and the command line's switches laid over them, so a
    // switch wins over what was saved. Errors are not collected this time because FormCreate() has
    // already shown them.
    CounterSettings settings = LoadCounterSettings();
    TakeCounterArguments(counterArguments, settings, nullptr);
    Counter->Configure(settings);
}

void TComU::RestoreRecordSettings()
{
    ApplyRecordSettings(LoadRecordSettings());
}

void TComU::ApplyRecordSettings(const TRecordSettings &chosen)
{
    // Two versions are kept apart from here on. RecordSettings holds the bench's own choice, which
    // the Records dialog shows and which is saved; the local settings get the policy laid over
    // them and are what the keeper and the recording work with. Saving the second would turn the
    // shop's rules into the bench's choice.
    RecordSettings = chosen;
    // What the shop's policy fixes goes over the bench's choice, which stays remembered as it was.
    const TPolicy policy = LoadPolicy();
    TRecordSettings settings = chosen;
    ApplyPolicy(policy, settings);
    Recording.IntervalMonths = policy.IntervalMonths.value_or(record::DefaultIntervalMonths);
    // Left empty when there is no policy, so that a file which is not there is not named as the
    // one in force.
    Recording.PolicyFile = policy.Present ? QDir::toNativeSeparators(policy.File) : QString();
    Recording.PolicySha256 = policy.Sha256;
    Recording.TolerancePpm = policy.TolerancePpm;
    Recording.RadioIdRequired = policy.RequireRadioId.value_or(false);
    recordsOn = true;
    RecordKeeper.Enabled = settings.Keep;
    RecordKeeper.RecordFolder = settings.Folder;
    Recording.AskRadioId = settings.AskRadioId;
    Recording.Shop = settings.Shop;
    Recording.Operator = settings.Operator;
    Recording.ReferenceDue = settings.ReferenceDue;
    Recording.NamedReference = settings.ReferenceAsset;
    Recording.ReferenceUncertaintyPpm = settings.ReferenceUncertaintyPpm;
    Recording.ReferenceUncertaintySet = settings.ReferenceUncertaintySet;
    Recording.MoveLimitPpmPerYear = settings.MoveLimitPpmPerYear;
    Recording.AskCheckReading = settings.AskCheckReading;
    Recording.DecisionRule = settings.DecisionRule;
}

void TComU::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu is built anew at each click, so it needs no updating like that of UpdateMenus().
    // Entries that start a sequence are greyed while one runs; the ones that only open a file or
    // folder are not.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("ContextMenu"));
    QAction *setup = menu.addAction(QStringLiteral("Frequency counter..."));
    setup->setEnabled(!procedureRunning);
    // The record's entries once its settings are in: the program restores
    // them at start-up; a window without them knows no record.
    QAction *records = nullptr, *report = nullptr, *log = nullptr, *history = nullptr;
    if (recordsOn) {
        records = menu.addAction(QStringLiteral("Records..."));
        records->setEnabled(!procedureRunning);
        history = menu.addAction(QStringLiteral("History of this radio..."));
        history->setEnabled(!procedureRunning);
    }
    QAction *folder = menu.addAction(QStringLiteral("Open work folder"));
    if (recordsOn) {
        report = menu.addAction(QStringLiteral("Open last report"));
        report->setEnabled(!RecordKeeper.LastReport().isEmpty());
        log = menu.addAction(QStringLiteral("Open calibration log"));
    }
    QAction *chosen = menu.exec(event->globalPos());
    // This must come before the comparisons. Without the record settings, records, history, report
    // and log are null, and a menu closed without a choice returns null too: it would equal
    // records and open the Records dialog.
    if (!chosen)
        return;
    if (chosen == setup)
        RunProcedure(&TComU::CounterSetupClick);
    else if (chosen == records)
        RunProcedure(&TComU::RecordsClick);
    else if (chosen == history)
        RunProcedure(&TComU::HistoryClick);
    else if (chosen == folder)
        Application->Guard(this, [this] { OpenWorkFolderClick(); });
    else if (chosen == report)
        Application->Guard(this, [this] { OpenLastReportClick(); });
    else if (chosen == log)
        Application->Guard(this, [this] { OpenCalibrationLogClick(); });
}

void TComU::RecordsClick()
{
    // The dialog gets the bench's own settings and the policy separately, because it shows the
    // policy's values but hands back the bench's. Its answer goes through ApplyRecordSettings(),
    // which lays the policy over it again, while the unaltered choice is saved.
    RecordsDialog dialog(RecordSettings, LoadPolicy(), this);
    if (dialog.exec() != QDialog::Accepted || Application->Terminated())
        return;
    const TRecordSettings settings = dialog.Settings();
    ApplyRecordSettings(settings);
    SaveRecordSettings(settings);
}

void TComU::HistoryClick()
{
    // The radio calibrated last, or the one whose ID was given; else the operator picks one.
    const QString id = !Recording.CalibratedRadioId.isEmpty() ? Recording.CalibratedRadioId : Recording.RadioId;
    OpenHistory(id);
}

void TComU::OpenHistory(const QString &id)
{
    // The logs read once; the radio box picks among what was read.
    const std::vector<record::LogRow> rows = RecordKeeper.AllRows();
    // The rows are captured by copy because the dialog is handed this function and calls on it for
    // whichever radio is picked. With an empty id the dialog starts with no rows, and the operator
    // picks from the sorted list of radios.
    const auto rowsOf = [rows](const QString &radio) { return record::RowsOf(rows, radio.toStdString()); };
    std::vector<std::string> ids = record::RadioIds(rows);
    std::sort(ids.begin(), ids.end());
    QStringList radios;
    for (const std::string &radio : ids)
        radios << QString::fromStdString(radio);
    THistoryDialog dialog(id, id.isEmpty() ? std::vector<record::LogRow>{} : rowsOf(id), this);
    dialog.SetReportFolder(RecordKeeper.FolderInUse());
    dialog.SetRadios(radios, rowsOf);
    dialog.exec();
}

void TComU::ReferencesClick()
{
    // The identity only when asked for, so opening the register sends nothing.
    ShowReferenceInstruments(
        this, RecordKeeper.FolderInUse(),
        [this] { return Counter && Counter->Configured() ? Counter->AskIdentity(nullptr) : QString(); },
        Recording.Operator);
}

void TComU::RadiosDueClick()
{
    // Gets a function for opening a radio's history, so a radio in the list leads to the same
    // dialog as the menu entry does.
    ShowRadiosDue(this, RecordKeeper, [this](const QString &id) { OpenHistory(id); });
}

void TComU::OpenLastReportClick()
{
    const QString report = RecordKeeper.LastReport();
    // The keeper only remembers the path; the file may have been moved or deleted since, so it is
    // looked for as well.
    if (report.isEmpty() || !QFileInfo::exists(report)) {
        TDialogs::ShowMessage(QStringLiteral("No report yet"));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(report)))
        TDialogs::ShowMessage(QStringLiteral("Cannot open ") + QDir::toNativeSeparators(report));
}

void TComU::OpenCalibrationLogClick()
{
    const QString log = RecordKeeper.LogFile();
    if (!QFileInfo::exists(log)) {
        TDialogs::ShowMessage(QStringLiteral("No calibration log yet in ") + QDir::toNativeSeparators(QFileInfo(log).path()));
        return;
    }
    // Without a program for CSV files the operator still needs to know where it is.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(log)))
        TDialogs::ShowMessage(QStringLiteral("Cannot open ") + QDir::toNativeSeparators(log)
                              + QStringLiteral("\nNo program here opens CSV files: open it in a spreadsheet or a "
                                               "text editor, or see Records > History of this radio..."));
}

void TComU::OpenWorkFolderClick()
{
    // Made first, so the file manager shows where the next dump will go.
    const QString folder = WorkFolder();
    QString why;
    if (!MakeWorkFolder(folder, why)) {
        TDialogs::ShowMessage(QStringLiteral("Cannot open the work folder: ") + why);
        return;
    }
    qCDebug(lcUi) << "open work folder" << QDir::toNativeSeparators(folder);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        TDialogs::ShowMessage(QStringLiteral("Cannot open the work folder ") + QDir::toNativeSeparators(folder));
}

void TComU::CounterSetupClick()
{
    // Kept because the two functions given to the dialog below configure the live counter with
    // whatever is being tried. Cancelling has to put these settings back, or the counter would
    // stay on the last ones tried.
    const CounterSettings before = Counter->Settings();
    TCounterSetup setup(before, this);
    setup.SetRadioPort(Link->PortName());
    // Whatever happens comes back as text for the dialog to show: the reading with the raw line it
    // came from, or the words of the failure. A Query counter is also asked who it is, and if that
    // fails the failure's words stand on the second line under a reading that is still good.
    setup.SetTryRead([this](const CounterSettings &settings) {
        Counter->Configure(settings);
        counter::TFailure failure;
        QByteArray line;
        const std::optional<counter::Reading> reading = Counter->Read(&failure, &line);
        if (!reading)
            return failure.Text();
        QString shown = QString::fromStdString(counter::MhzText(*reading)) + QStringLiteral(" MHz, from \"")
            + ShownLine(line) + QStringLiteral("\"");
        if (settings.Kind == CounterSettings::TKind::Query) {
            const QString identity = Counter->AskIdentity(&failure);
            shown += QLatin1Char('\n') + (identity.isEmpty() ? failure.Text() : ShownLine(identity.toLatin1()));
        }
        return shown;
    });
    // Its wait handles the window's events, as Read now's does.
    setup.SetIdentify([this](const CounterSettings &settings) {
        Counter->Configure(settings);
        counter::TFailure failure;
        const QString identity = Counter->AskIdentity(&failure);
        return identity.isEmpty() ? failure.Text() : ShownLine(identity.toLatin1());
    });
    if (setup.exec() != QDialog::Accepted || Application->Terminated()) {
        Counter->Configure(before);
        return;
    }
    const CounterSettings settings = setup.Settings();
    // Configured again even after a successful try, since the fields may have been changed between
    // the last try and OK. The settings are saved before the connection is tried, so a counter
    // that is switched off at the moment is still remembered.
    Counter->Configure(settings);
    SaveCounterSettings(settings);
    counter::TFailure failure;
    if (!settings.Configured())
        SetStatus(QStringLiteral("Counter: none"));
    else if (!Counter->Connect(&failure))
        SetStatus(failure.Text());
    else
        SetStatus(QStringLiteral("Counter: ") + settings.Address);
}

// Line takes the place of Link when it is set. The cast gives both branches the type TExchange;
// the two differ otherwise. One of the two must be set when this is called.
TExchange &TComU::Exchange() const
{
    return Line ? *Line : static_cast<TExchange &>(*Link);
}

// A new object for each call, so nothing is carried over in it. It works on the window's
// Calibration and Recording, which is how a calibration from one button is still there when
// another writes it. The keeper is attached here, before the sequence can need it.
TProcedures TComU::Procedures()
{
    Recording.Keeper = &RecordKeeper;
    TProcedures procedures(*this, Exchange(), Calibration, Counter);
    procedures.SetRecording(&Recording);
    return procedures;
}

void TComU::Button3Click()
{
    // Asked first: a refusal returns before the step or the flags are touched, so an earlier
    // calibration still waiting to be written stays waiting.
    if (!ShopAllowsCalibration(Recording, Counter, RecordKeeper.FolderInUse()))
        return;
    // Cleared on both sides of the sequence. A set name left over from a stopped calibration would
    // otherwise label the next entry that is asked for, whatever it was about.
    step.clear();
    const bool calibrated = Procedures().FrequencyCalibration().Ok();
    step.clear();
    // Stopped, or nothing measured: there is nothing to store, and EXIT need not ask.
    if (!std::all_of(Calibration.begin(), Calibration.end(), [](const protocol::SetCalibration &set) {
            return set.complete;
        }))
        Unwritten = false;
    if (calibrated && !Terminated()) {
        Unwritten = true;
        SetStatus(QStringLiteral("Calibrated, not yet stored: press Write to EEPROM"));
    }
}

void TComU::Button2Click()
{
    // Its end on the status line and its row in the log are the procedure's.
    Procedures().RssiCalibration();
}

// Success alone clears the flags. After a failed write Unwritten stays true, so EXIT still asks,
// and RunProcedure() uses it together with recordsDone to tell that the EEPROM may be mixed.
void TComU::WREEPClick()
{
    if (Procedures().CalibrationWrite())
        Unwritten = EepromMixed = false;
}

void TComU::R_EEPClick()
{
    Procedures().Dump();
}

// Unwritten is left alone: the calibration held in the window has still not been stored, whatever
// else the EEPROM now holds. RESTORE_EEPClick() follows the same rule.
void TComU::RST_EEPClick()
{
    // Every record written anew: whatever a cut-short write left is gone.
    if (Procedures().Reset())
        EepromMixed = false;
}

void TComU::RESTORE_EEPClick()
{
    if (Procedures().Restore())
        EepromMixed = false;
}

bool TComU::SendRecord(const QByteArray &record)
{
    return Procedures().SendRecord(record);
}

void TComU::CalcCrystal(const QString &measured, const QByteArray &registers, si57x::Extended &factor)
{
    Procedures().CalcCrystal(measured, registers, factor);
}

void TComU::ShowMessage(const QString &text)
{
    TDialogs::ShowMessage(text);
}

bool TComU::AskYesNo(const QString &text)
{
    return TDialogs::AskYesNo(text);
}

// True means stop. When the program is ending, before or during the question, the answer is false,
// so callers have to check Terminated() themselves and not take false for a wish to go on.
bool TComU::StopHere(const QString &warning)
{
    if (Terminated())
        return false;
    TQuestionBox box(this, QMessageBox::Warning, "StopQuestion", warning);
    box.setInformativeText(QStringLiteral("Stop: the calibration ends here and nothing of it is stored."));
    QPushButton *stop = box.Add(QStringLiteral("&Stop"), "Stop", QMessageBox::RejectRole);
    QPushButton *goOn = box.Add(QStringLiteral("&Go on"), "GoOn", QMessageBox::AcceptRole);
    // Enter and Escape go on, as the box's one OK did; stopping is a choice.
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    box.exec();
    const bool stopped = !Terminated() && box.clickedButton() == stop;
    qCDebug(lcUi) << (stopped ? "stopped" : "went on");
    return stopped;
}

// Asks until there is an answer. Only OtherFolder fills in folder, and an ending program counts as
// Cancel. Leaving the folder chooser without a folder goes back to the question and does not count
// as cancelling the write.
TOperator::TRecordChoice TComU::RecordCannotBeKept(const QString &why, QString &folder)
{
    // What the shop's policy fixes is not the bench's to change here.
    const bool folderFixed = LoadPolicy().RecordFolder.has_value();
    while (!Terminated()) {
        const QString text = QStringLiteral("The calibration record cannot be kept: ") + why
            + QStringLiteral("\n\nNothing has been sent to the radio.");
        TQuestionBox box(this, QMessageBox::Warning, "RecordQuestion", text);
        // When the policy fixes the folder this button is missing and its pointer null, and the
        // default falls to Cancel, so that Enter never chooses to write without a record.
        QPushButton *other = folderFixed ? nullptr
                                         : box.Add(QStringLiteral("Choose another folder..."), "OtherFolder",
                                                   QMessageBox::AcceptRole);
        QPushButton *without = box.Add(QStringLiteral("Write without a record"), "WithoutRecord",
                                       QMessageBox::DestructiveRole);
        QPushButton *cancel = box.Add(QMessageBox::Cancel, "Cancel");
        box.setDefaultButton(other ? other : cancel);
        box.setEscapeButton(cancel);
        box.exec();
        if (Terminated() || box.clickedButton() == cancel || !box.clickedButton())
            break;
        if (box.clickedButton() == without)
            return TRecordChoice::WithoutRecord;
        QFileDialog chooser(this, QStringLiteral("Record folder"), RecordKeeper.FolderInUse());
        chooser.setObjectName(QStringLiteral("RecordFolderDialog"));
        chooser.setFileMode(QFileDialog::Directory);
        chooser.setOption(QFileDialog::ShowDirsOnly);
        if (chooser.exec() != QDialog::Accepted || Terminated() || chooser.selectedFiles().isEmpty())
            continue;
        folder = chooser.selectedFiles().first();
        // Remembered, as Records... would remember it.
        RecordSettings.Folder = folder;
        // This saves the bench's own settings, not the ones with the policy laid over them. The
        // keeper is not changed here; the caller receives the choice through folder.
        SaveRecordSettings(RecordSettings);
        qCDebug(lcUi) << "record folder chosen" << folder;
        return TRecordChoice::OtherFolder;
    }
    return TRecordChoice::Cancel;
}

void TComU::RecordNotKept(const record::Record &record, const QStringList &faults)
{
    // Made before any question, as it is needed on both ways to the program's log: when the
    // program is already ending, and when the record is discarded in the box. Only a successful
    // SaveAs() returns without logging it.
    const QString json = QString::fromStdString(record::Json(record));
    // Never silently gone: after EXIT no box can ask, so the record goes to the program's log.
    if (Terminated()) {
        qWarning().noquote() << "record not kept:" << faults.join(QStringLiteral("; ")) << json;
        return;
    }
    // Decides what is offered for saving: a write becomes a PDF report under its own name, any
    // other record a line for a CSV log. The message depends on recordsWritten instead, because a
    // write that failed before its first record has left the radio as it was.
    const bool write = record.kind == record::Kind::Write;
    QString text = (record.recordsWritten > 0 ? QStringLiteral("The radio was written, but its record was not kept:\n")
                                              : QStringLiteral("The record was not kept:\n"))
        + faults.join(QLatin1Char('\n'));
    while (!Terminated()) {
        TQuestionBox box(this, QMessageBox::Warning, "RecordLost", text);
        QPushButton *save = box.Add(QStringLiteral("Save record as..."), "SaveAs", QMessageBox::AcceptRole);
        QPushButton *discard = box.Add(QStringLiteral("&Discard"), "Discard", QMessageBox::DestructiveRole);
        box.setDefaultButton(save);
        box.setEscapeButton(discard);
        box.exec();
        if (box.clickedButton() == discard || !box.clickedButton())
            break;
        if (Terminated())
            break;
        const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                      .filePath(write ? ReportName(record) : QStringLiteral("calibration-record.csv"));
        QFileDialog chooser(this, QStringLiteral("Save record as"), suggested,
                            write ? QStringLiteral("Report (*.pdf)") : QStringLiteral("Log (*.csv)"));
        chooser.setObjectName(QStringLiteral("SaveRecordDialog"));
        chooser.setAcceptMode(QFileDialog::AcceptSave);
        chooser.setDefaultSuffix(write ? QStringLiteral("pdf") : QStringLiteral("csv"));
        // Back to the question with its text unchanged: closing the file chooser is not a decision
        // to discard the record.
        if (chooser.exec() != QDialog::Accepted || Terminated() || chooser.selectedFiles().isEmpty())
            continue;
        const QString path = chooser.selectedFiles().first();
        QString why;
        if (RecordKeeper.SaveAs(path, record, why)) {
            SetStatus(QStringLiteral("Record saved as ") + QDir::toNativeSeparators(path));
            return;
        }
        // Replaces the question's text for the next round, so the box that opens again says why
        // this place failed.
        text = QStringLiteral("Cannot save the record as ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")
            + why + QStringLiteral("\nChoose another place.");
    }
    // Discarded by the operator: still in the program's log.
    qWarning().noquote() << "record not kept:" << faults.join(QStringLiteral("; ")) << json;
}

void TComU::ShowHistory(const QString &text)
{
    // After the write's end text, which stays first on the line; the whole in the tooltip.
    SetStatus(statusText.isEmpty() ? text : statusText + QStringLiteral("; ") + text);
}

// Names the set that the next entry is for. InputQuery() or LiveInputQuery() uses the name once
// and clears it, so it has to be set before each entry. An earlier set's counter failure is
// forgotten here.
void TComU::SetStep(const QString &set)
{
    step = set;
    stepCounterFailed = false;
}

void TComU::CounterFailed(const QString &reason)
{
    // Why the entry holds no reading matters more than the step's hint.
    stepCounterFailed = true;
    SetStatus(reason);
}

bool TComU::InputQuery(const QString &caption, const QString &prompt, QString &value)
{
    // Without a step this is an ordinary question, with no hint and no check on the number.
    if (step.isEmpty())
        return TDialogs::InputQuery(caption, prompt, value);
    // A set's entry: the status line says which and what to do while it is
    // open, and a typo is corrected in place rather than ending the calibration.
    const QString set = step;
    // Taken out before the box opens, so it labels this entry only. The status line is remembered
    // too, so it can be put back at the end.
    step.clear();
    const QString before = statusText;
    QString hint;
    // After a counter failure the hint is skipped and stays empty, which leaves the reason on the
    // line while the box is open.
    if (!stepCounterFailed)
        SetStatus(hint = set + QStringLiteral(": type what the counter shows, in MHz"));
    bool entered = false;
    for (;;) {
        entered = TDialogs::InputQuery(caption, prompt, value);
        // Cancelling, the program ending, or a readable number ends the loop. Typing "abc" does
        // not: the line then says it is not a decimal number, and the box opens again with the
        // same value to correct.
        if (!entered || Terminated() || ReadsAsDecimal(value))
            break;
        SetStatus(hint = set + QStringLiteral(": \"") + value + QStringLiteral("\" is not a decimal number; correct it"));
    }
    // The hint goes with the entry; what the line said before comes back.
    if (!hint.isEmpty() && statusText == hint && !Terminated())
        SetStatus(before);
    return entered;
}

QString TComU::OpenFileName(const QString &caption, const QString &directory, const QString &filter)
{
    return TDialogs::OpenFileName(caption, directory, filter);
}

bool TComU::Terminated() const
{
    return Application->Terminated();
}

// Closing the box or pressing Escape means Cancel, which keeps the window open. If the program is
// already ending there is nobody to ask, and Discard lets it finish.
TComU::TExitChoice TComU::AskExit()
{
    if (Terminated())
        return TExitChoice::Discard;
    const QString text = ExitQuestion();
    TQuestionBox box(this, QMessageBox::Question, "ExitQuestion", text);
    QPushButton *write = box.Add(QStringLiteral("Write"), "Write", QMessageBox::AcceptRole);
    QPushButton *discard = box.Add(QStringLiteral("&Discard"), "Discard", QMessageBox::DestructiveRole);
    QPushButton *cancel = box.Add(QMessageBox::Cancel, "Cancel");
    box.setDefaultButton(write);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == write)
        return TExitChoice::Write;
    if (box.clickedButton() == discard || Terminated())
        return TExitChoice::Discard;
    return TExitChoice::Cancel;
}

// Empty when nothing waits to be written. A mixed EEPROM is mentioned only together with an
// unwritten calibration, and comes first because leaving it that way affects the radio at its next
// start.
QString TComU::ExitQuestion() const
{
    if (!Unwritten)
        return {};
    if (EepromMixed)
        return QStringLiteral("The write did not complete: the EEPROM may hold a mixed calibration, part new and part "
                              "old, which the radio uses from its next start. Write the calibration again before you "
                              "go?");
    return QStringLiteral("The calibration is not stored in the radio yet: write it to the EEPROM before you go?");
}

// True when the program may end: nothing unwritten, or the operator chose.
bool TComU::EndOrStay()
{
    // During a sequence EXIT ends it at once, as it always has.
    if (!Unwritten || procedureRunning)
        return true;
    switch (AskExit()) {
    case TExitChoice::Cancel:
        return false;
    case TExitChoice::Discard:
        return true;
    case TExitChoice::Write:
        // Returns when the write is over, passed or not. WREEPClick() clears Unwritten only on
        // success, so the flag then tells whether the program may end.
        RunProcedure(&TComU::WREEPClick);
        // A write that failed keeps the window, its status line saying why.
        return !Unwritten;
    }
    return true;
}

void TComU::Button5Click()
{
    if (EndOrStay())
        Application->Terminate();
}

void TComU::closeEvent(QCloseEvent *event)
{
    // EXIT has already asked before it calls Terminate(), so a window closed after that must not
    // ask again. Ignoring the event is what keeps the window open when the operator chose to stay.
    if (!Application->Terminated() && !EndOrStay()) {
        event->ignore();
        return;
    }
    Application->Terminate();
    event->accept();
}

void TComU::SetStatus(const QString &text)
{
    qCDebug(lcUi) << "status" << text;
    // The full text is kept apart from the label, which may show it cut short. Status(),
    // ShowHistory() and the checks for a hint that is still showing all work on this copy.
    statusText = text;
    const int room = Label1->width();
    // Measured from the window's font, not the label's: the label may still have the small font of
    // an earlier long message, and starting from that would never let the text grow back.
    const QFont font = Fitted(this, text, room);
    const QFontMetrics metrics(font);
    const bool whole = metrics.horizontalAdvance(text) <= room;
    Label1->setFont(font);
    Label1->setText(whole ? text : metrics.elidedText(text, Qt::ElideRight, room));
    // Escaped: a tooltip would take markup in the text as rich text.
    Label1->setToolTip(font == this->font() ? QString() : QStringLiteral("<qt>") + text.toHtmlEscaped());
    // Listeners get the whole text, not the shortened one on the label.
    emit StatusShown(text);
}

QString TComU::Status() const
{
    return statusText;
}

// Called with the kind of failure, which is put into words for the port in use. The status line
// depends on what was running: a write says how far it got, a failure outside any sequence names
// itself, and any other sequence leaves the line alone. The message box appears in every case.
void TComU::ShowPortFailure(const QString &text, ECommError::TKind kind)
{
    const QString words = PortFailureWords(kind, Link->PortName());
    // Where the write stopped: cut short, it leaves part of the new
    // calibration beside part of the old. Other sequences keep their status
    // line; the box says what happened.
    if (running == &TComU::WREEPClick && recordsTotal > 0) {
        // If the port stops after 3 of 8 records, the line says 3 of 8 and warns of a mixed
        // calibration. At 8 of 8 everything was sent and only the check by reading back is
        // missing, so the line says that instead.
        if (recordsDone < recordsTotal)
            SetStatus(QStringLiteral("%1 of %2 records written: the EEPROM holds a mixed calibration; "
                                     "calibrate and write again")
                          .arg(recordsDone)
                          .arg(recordsTotal));
        else
            SetStatus(QStringLiteral("%1 of %1 records written, not verified: the port stopped before the read-back")
                          .arg(recordsTotal));
    } else if (!running) {
        SetStatus(QStringLiteral("Port failure: ") + words);
    }
    TDialogs::ShowMessage(text, words);
}

// EXIT is left out on purpose from the list, since it has to work during a sequence. UpdateMenus()
// sets the menu entries again from procedureRunning when a menu opens.
void TComU::SetProcedureButtonsEnabled(bool enabled)
{
    for (QPushButton *button : {Button3, Button2, WREEP, R_EEP, RST_EEP, RESTORE_EEP})
        button->setEnabled(enabled);
    for (QAction *action : procedureEntries)
        action->setEnabled(enabled);
}

void TComU::RunProcedure(void (TComU::*procedure)())
{
    // A sequence shows boxes and waits with the window's events being handled, so another start
    // can arrive in the middle of one. It is dropped, not queued.
    if (procedureRunning)
        return;
    procedureRunning = true;
    running = procedure;
    // Reset before the sequence so that the counts seen afterwards, here and in ShowPortFailure(),
    // belong to this one and not to an earlier write.
    recordsTotal = recordsDone = 0;
    SetProcedureButtonsEnabled(false);
    Application->Guard(this, [&] { (this->*procedure)(); });
    // A calibration write that went out in part and did not pass (time
    // outs, a record that reads back otherwise, a port that stopped).
    if (procedure == &TComU::WREEPClick && Unwritten && recordsDone > 0)
        EepromMixed = true;
    // procedureRunning is still true here and is cleared as the last step, after the buttons are
    // back, so nothing new can start while the window is being tidied.
    EndProgress();
    SetProcedureButtonsEnabled(true);
    running = nullptr;
    procedureRunning = false;
}

// Starts a bar that counts records. The counts also feed ShowPortFailure() and RunProcedure(), so
// they must be right even if nobody looks at the bar. The poll is stopped in case a reply was
// being followed before; it would move the bar by bytes.
void TComU::BeginProgress(int total)
{
    recordsTotal = total;
    recordsDone = 0;
    progressPoll->stop();
    Progress->setRange(0, total);
    Progress->setValue(0);
    Progress->setVisible(true);
}

void TComU::StepProgress(int done)
{
    recordsDone = done;
    progressPoll->stop();
    // Capped for the same reason as in the poll: QProgressBar ignores a value beyond its range.
    Progress->setValue(qMin(done, Progress->maximum()));
}

void TComU::FollowReplyProgress(int expectedBytes)
{
    BeginProgress(expectedBytes);
    // With the total back at 0, ShowPortFailure() cannot take the number of bytes expected for a
    // number of records written.
    recordsTotal = 0; // bytes, not records
    progressPoll->start();
}

void TComU::EndProgress()
{
    progressPoll->stop();
    if (!Progress->isVisible())
        return;
    // A finished bar stays a moment so it is seen complete; an interrupted one goes at once.
    if (Progress->value() >= Progress->maximum())
        QTimer::singleShot(1500, Progress, [bar = Progress, this] {
            if (!procedureRunning)
                bar->setVisible(false);
        });
    else
        Progress->setVisible(false);
}

// The counterpart of InputQuery() for an entry that the counter keeps filling. The step is used up
// in the same way, and the hint is taken back only if it is still on the line. The result of
// LiveEntryQuery() is passed on unchanged, including an empty one, so the caller must tell that
// apart from a false.
std::optional<bool> TComU::LiveInputQuery(TCounter &counter, counter::Extended nominalHz, const TPlausible &plausible,
                                          const QString &caption, const QString &prompt, QString &value,
                                          QString *reason)
{
    const QString before = statusText;
    QString hint;
    if (!step.isEmpty())
        SetStatus(hint = step + QStringLiteral(": the counter reads on; OK takes the entry"));
    step.clear();
    const std::optional<bool> entered = LiveEntryQuery(counter, nominalHz, plausible, caption, prompt, value, reason);
    if (!hint.isEmpty() && statusText == hint && !Terminated())
        SetStatus(before);
    return entered;
}
