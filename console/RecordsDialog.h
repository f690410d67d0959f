#pragma once

#include "record/Keeper.h"
#include "record/Policy.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;

// "Records...": the choices of the record, read with Settings() after
// exec(). What the shop's policy fixes is shown greyed and never offered;
// under it the bench's own choice stays remembered.
class RecordsDialog : public QDialog
{
public:
    RecordsDialog(const TRecordSettings &settings, const TPolicy &policy, QWidget *parent = nullptr);

    TRecordSettings Settings() const;

    QCheckBox *AskRadioId = nullptr;
    QCheckBox *Keep = nullptr;
    QCheckBox *AskCheckReading = nullptr;
    QComboBox *DecisionRule = nullptr;
    QLineEdit *Folder = nullptr;
    QLineEdit *Shop = nullptr;
    QLineEdit *Operator = nullptr;
    QLineEdit *ReferenceDue = nullptr;
    QLineEdit *ReferenceAsset = nullptr;
    QDoubleSpinBox *ReferenceUncertainty = nullptr;
    QDoubleSpinBox *MoveLimit = nullptr;

private:
    void BuildChoices();
    void BuildFields();
    void ShowPolicy();

    TRecordSettings original;
    TPolicy policy;
};
