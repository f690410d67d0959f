#pragma once

#include "platform/Comm.h"
#include "procedures/Operator.h"
#include "procedures/procedures.h"
#include "core/protocol.h"
#include "core/si57x.h"
#include "counter/reading.h"
#include "record/Keeper.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QContextMenuEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTimer;
class TComUnit;
class TCounter;
class TExchange;
class TPortValg;

// The main window: a menu bar over the body (six buttons, the status line),
// and the state the calibration leaves for the EEPROM write. It is the
// procedures' operator: its status line and progress bar, the application's
// modal boxes.
class TComU : public QWidget, public TOperator
{
    Q_OBJECT
public:
    explicit TComU(QWidget *parent = nullptr);
    ~TComU() override;

    void FormCreate();
    void FormActivate();
    void Button5Click();

    // Procedures behind the buttons.
    void Button3Click();     // frequency calibration
    void Button2Click();     // RSSI calibration
    void WREEPClick();       // calibration write
    void R_EEPClick();       // EEPROM dump
    void RST_EEPClick();     // EEPROM reset
    void RESTORE_EEPClick(); // EEPROM restore from a dump file

    void CalcCrystal(const QString &measured, const QByteArray &registers, si57x::Extended &factor);
    // One acknowledged record write; false when it timed out.
    bool SendRecord(const QByteArray &record);

    bool ProcedureRunning() const { return procedureRunning; }
    // The status line. A text wider than the line is shown smaller, then
    // cut short, and whole in the tooltip; Status() is always the whole text.
    void SetStatus(const QString &text) override;
    QString Status() const;
    // A port failure as the link words it, in a message box with its plain
    // words beside; the status line says where it stopped.
    void ShowPortFailure(const QString &text, ECommError::TKind kind);

    // The frequency counter. Configured by the command line's --counter
    // switches, over the setup remembered from an earlier run when the
    // program restores it; unconfigured, nothing of it shows.
    TCounter *Counter = nullptr;
    void RestoreCounterSettings();
    // "Frequency counter..." in the window's context menu.
    void CounterSetupClick();
    // "Open work folder" in the context menu: the folder of the dumps, in
    // the system's file manager.
    void OpenWorkFolderClick();

    // The calibration record: what "Records..." chose, where records go
    // (off until the remembered choice is restored: tests start without),
    // and what the calibration found for the write's record.
    TRecordSettings RecordSettings;
    TRecordKeeper RecordKeeper;
    TRecording Recording;
    void RestoreRecordSettings();
    void ApplyRecordSettings(const TRecordSettings &settings);
    // The context menu's "Records...", "Open last report", "Open calibration log".
    void RecordsClick();
    // "History of this radio...": the log's rows of the radio calibrated last, or of one asked for.
    void HistoryClick();
    // The History window opened on this radio; empty: the operator picks one.
    void OpenHistory(const QString &id);
    void OpenLastReportClick();
    void OpenCalibrationLogClick();
    // "Port...": the chooser again, and the chosen port opened, without a restart.
    void PortClick();
    // "Reference instruments...": the shop's register; "Radios due...": the radios falling due.
    void ReferencesClick();
    void RadiosDueClick();
    // "Manual": the installed manual; "About": the version and where the manual is.
    void ManualClick();
    void AboutClick();
    // The folder that holds the manual (operation.md and the other chapters):
    // docs beside the program (Windows), the installed share/doc/si571setup,
    // or the source tree's docs for a build; empty when none is found.
    static QString ManualFolder();
    static const QString Version;

    // A calibration the radio holds only until it is written (or switched
    // off): EXIT asks before it is lost.
    bool Unwritten = false;
    // A calibration write went out in part and did not pass: the EEPROM may
    // hold part of it beside part of the one before, until a write, a
    // reset or a restore passes.
    bool EepromMixed = false;
    // What EXIT asks; empty when nothing is lost by leaving. Only while the
    // calibration is not stored: a failed write leaves it so (and, when
    // records went out, the EEPROM mixed, which the question says).
    QString ExitQuestion() const;
    // EXIT's question then: Write, Discard or Cancel.
    enum class TExitChoice { Write, Discard, Cancel };
    TExitChoice AskExit();
    // What the frequency calibration leaves for the EEPROM write, per set.
    protocol::Calibration Calibration;

    // Progress of the long sequences, a thin bar under the buttons.
    void BeginProgress(int total) override;
    void StepProgress(int done) override;
    // While a reply streams in: the bytes taken from the line, polled.
    void FollowReplyProgress(int expectedBytes) override;

    // The modal boxes are the application's.
    void ShowMessage(const QString &text) override;
    void SetStep(const QString &set) override;
    // A history line after the write's end: beside its end text on the status line.
    void ShowHistory(const QString &text) override;
    void CounterFailed(const QString &reason) override;
    bool AskYesNo(const QString &text) override;
    // The crystal's warning with Stop and Go on.
    bool StopHere(const QString &warning) override;
    // The record cannot be kept: another folder, a write without it, or Cancel.
    TRecordChoice RecordCannotBeKept(const QString &why, QString &folder) override;
    // Kept in part or not at all after the write: "Save record as..." puts it where the operator says.
    void RecordNotKept(const record::Record &record, const QStringList &faults) override;
    bool InputQuery(const QString &caption, const QString &prompt, QString &value) override;
    std::optional<bool> LiveInputQuery(TCounter &counter, counter::Extended nominalHz, const TPlausible &plausible,
                                       const QString &caption, const QString &prompt, QString &value,
                                       QString *reason) override;
    QString OpenFileName(const QString &caption, const QString &directory, const QString &filter) override;
    bool Terminated() const override;

    // The serial link, given by the start-up: the window opens and closes its
    // port, and the procedures use it as their line unless Line is given.
    TComUnit *Link = nullptr;
    // The port chooser, given by the start-up.
    TPortValg *Chooser = nullptr;
    // The line the procedures use: the link, unless one is given here.
    TExchange *Line = nullptr;

    // The menus; a new entry is one AddEntry call.
    QMenuBar *MenuBar = nullptr;
    QMenu *SetupMenu = nullptr;
    QMenu *RecordsMenu = nullptr;
    QMenu *HelpMenu = nullptr;
    // What the window's design places, 331 x 115 under the menu bar.
    QWidget *Body = nullptr;

    QLabel *Label1 = nullptr;
    QProgressBar *Progress = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *WREEP = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *R_EEP = nullptr;
    QPushButton *RST_EEP = nullptr;
    QPushButton *RESTORE_EEP = nullptr;

    static const QString Caption;

signals:
    // Each new status text as it is set, while the sequence that set it
    // has not yet sent its next command.
    void StatusShown(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QPushButton *AddButton(const QString &name, const QString &caption, int x, int y);
    // An entry of the menu bar. A procedure entry runs as the buttons do, one
    // at a time, and is disabled while one runs.
    enum class TEntry { Procedure, Plain };
    QAction *AddEntry(QMenu *menu, const char *name, const QString &text, TEntry kind, void (TComU::*handler)());
    void BuildMenus();
    // The entries' state as the menu opens: what needs the record, what needs a report.
    void UpdateMenus();
    void ChoosePort();
    // Runs one procedure at a time; the others stay disabled meanwhile.
    void RunProcedure(void (TComU::*procedure)());
    void SetProcedureButtonsEnabled(bool enabled);

    void EndProgress();

    TExchange &Exchange() const;
    TProcedures Procedures();

    QStringList counterArguments;

    QTimer *progressPoll = nullptr;
    // Records acknowledged of those the running sequence writes.
    int recordsTotal = 0;
    int recordsDone = 0;
    void (TComU::*running)() = nullptr;
    QList<QAction *> procedureEntries;
    QString statusText;
    // The set whose entry comes next, from SetStep; the entry names it.
    QString step;
    bool stepCounterFailed = false;
    bool EndOrStay();
    bool activated = false;
    bool procedureRunning = false;
    bool recordsOn = false;
};

extern TComU *ComU;
