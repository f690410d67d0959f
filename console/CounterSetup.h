#pragma once

#include "counter/CounterSettings.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TCounterSearch;

// The counter's setup, opened from the main window's context menu. It edits
// a copy; the window reads Settings() after exec().
class TCounterSetup : public QDialog
{
    Q_OBJECT
public:
    explicit TCounterSetup(const CounterSettings &settings, QWidget *parent = nullptr);

    CounterSettings Settings() const;

    // "Read now": the window reads the counter with the settings shown and
    // returns the text to show (a reading or why there is none).
    void SetTryRead(std::function<QString(const CounterSettings &)> tryRead);
    // The radio's port, which Find never probes and the address list never
    // offers; the list then holds the serial ports that are there.
    void SetRadioPort(const QString &port);

    QComboBox *AddressBox = nullptr;
    QComboBox *BaudBox = nullptr;
    QComboBox *KindBox = nullptr;
    QLineEdit *QueryEdit = nullptr;
    QLineEdit *VisaEdit = nullptr;
    QComboBox *UnitBox = nullptr;
    QDoubleSpinBox *GateBox = nullptr;
    QDoubleSpinBox *ToleranceBox = nullptr;
    QDoubleSpinBox *SettleBox = nullptr;
    QDoubleSpinBox *BandBox = nullptr;
    QPushButton *TryButton = nullptr;
    QLabel *TryResult = nullptr;
    QPushButton *OkButton = nullptr;
    // Find: the search runs while the dialog stays in use; Stop ends it.
    QPushButton *FindButton = nullptr;
    QCheckBox *FindSerial = nullptr;
    QListWidget *FoundList = nullptr;
    QLabel *FindState = nullptr;
    TCounterSearch *Search = nullptr;

private:
    // The dialog's parts, built in this order.
    void BuildAddress(QFormLayout *form);
    void BuildLine(QFormLayout *form);     // baud, kind, query, VISA library
    void BuildReading(QFormLayout *form);  // unit, gate, tolerance, settling
    QLayout *BuildFind();                  // Find and what it found
    QLayout *BuildTry();                   // Read now
    void UpdateEnabled();
    // OK: refuses, and marks, an address that is none of the forms.
    void AcceptIfAddress();
    void FindOrStop();

    CounterSettings original;
    QString radioPort = QStringLiteral("COM1");
    std::function<QString(const CounterSettings &)> onTryRead;
};
