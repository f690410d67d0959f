#pragma once
// The shop's dialogs: Setup > Reference instruments... and Records > Radios
// due..., and how a control the shop's policy fixes is shown.

#include "record/Due.h"
#include "record/Keeper.h"
#include "record/Register.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QLabel;
class TCounter;
struct TRecording;
class QLineEdit;
class QPushButton;
class QTableWidget;

// Greyed, "set by the shop" beside it (its tooltip and, for a labelled
// control, its text), when the policy holds the setting.
void MarkSetByTheShop(QWidget *control, bool fixed);

// The register: the assets with their status; a row selected fills the
// form, which saves a new row of it (add or edit) or retires it.
class TReferencesDialog : public QDialog
{
public:
    // counterIdentity: the connected counter's *IDN? answer, empty when none.
    TReferencesDialog(record::TReferenceStore &store, std::function<QString()> counterIdentity,
                      QWidget *parent = nullptr);

    // Who enters the rows, for their entered_by.
    QString Operator;

    QTableWidget *Table = nullptr;
    QLineEdit *Asset = nullptr, *Make = nullptr, *Model = nullptr, *Serial = nullptr, *Firmware = nullptr,
              *Certificate = nullptr, *CalibratedOn = nullptr, *DueOn = nullptr, *Uncertainty = nullptr,
              *Notes = nullptr;
    QPushButton *Save = nullptr, *Retire = nullptr, *TakeFromCounter = nullptr;
    QLabel *Message = nullptr;

private:
    void Reload();
    void Fill(int row);
    void Store(bool retire);

    record::TReferenceStore &store;
    std::function<QString()> counterIdentity;
    std::vector<record::Reference> assets;
};

// Setup > Reference instruments...: the register in the folder the records go to.
void ShowReferenceInstruments(QWidget *parent, const QString &folder, std::function<QString()> counterIdentity,
                              const QString &operatorName);
// Records > Radios due...: the radios of the keeper's logs at the shop's interval.
void ShowRadiosDue(QWidget *parent, const TRecordKeeper &keeper,
                   std::function<void(const QString &radioId)> openHistory);

// Before a calibration is sent from the window: the register's reference
// into the recording, and the policy's refusal shown; false when it refuses.
// The window asks for the radio's ID itself (the policy makes it ask).
bool ShopAllowsCalibration(TRecording &recording, TCounter *counter, const QString &folder);

// The radios due: sortable; a row activated opens that radio's history.
class TDueDialog : public QDialog
{
public:
    TDueDialog(const std::vector<record::Due> &dues, std::function<void(const QString &radioId)> openHistory,
               QWidget *parent = nullptr);
    QTableWidget *Table = nullptr;
};
