#pragma once

#include "counter/CounterSettings.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class TCounterSearch;

// The counter's setup, opened from the main window's menu. The interface
// comes first, then only its fields, which make the address; the address
// itself stays editable for the expert, and the two are kept in step. It
// edits a copy; the window reads Settings() after exec().
class TCounterSetup : public QDialog
{
    Q_OBJECT
public:
    explicit TCounterSetup(const CounterSettings &settings, QWidget *parent = nullptr);

    CounterSettings Settings() const;

    // "Read now": the window reads the counter with the settings shown and
    // returns the text to show (a reading or why there is none).
    void SetTryRead(std::function<QString(const CounterSettings &)> tryRead);
    // "Identify": the window asks the counter's *IDN? with the settings
    // shown and returns the answer, or why there is none.
    void SetIdentify(std::function<QString(const CounterSettings &)> identify);
    // The radio's port, which Find never probes, the serial list never
    // offers and OK refuses; the list then holds the serial ports that are there.
    void SetRadioPort(const QString &port);

    enum class TInterface { None, Serial, Socket, Vxi11, Usb, Visa };
    TInterface Interface() const;
    // The interface an address is reached through (a resource string with
    // a VISA library named: VISA); None for no address or one that is none.
    static TInterface InterfaceOf(const QString &address, const QString &visaLibrary);

    QComboBox *InterfaceBox = nullptr;
    // Serial
    QComboBox *SerialPortBox = nullptr;
    QComboBox *BaudBox = nullptr;
    // LAN socket and LAN VXI-11
    QLineEdit *HostEdit = nullptr;
    QSpinBox *TcpPortBox = nullptr;
    QLineEdit *DeviceEdit = nullptr;
    // USB
    QLineEdit *VendorEdit = nullptr;
    QLineEdit *ProductEdit = nullptr;
    QLineEdit *UsbSerialEdit = nullptr;
    QSpinBox *UsbInterfaceBox = nullptr;
    // VISA
    QLineEdit *ResourceEdit = nullptr;
    QLineEdit *VisaEdit = nullptr;
    QPushButton *VisaBrowse = nullptr;
    // The address the fields make, or the expert types.
    QComboBox *AddressBox = nullptr;

    QComboBox *KindBox = nullptr;
    QLineEdit *QueryEdit = nullptr;
    QComboBox *UnitBox = nullptr;
    QDoubleSpinBox *GateBox = nullptr;
    QDoubleSpinBox *ToleranceBox = nullptr;
    QDoubleSpinBox *SettleBox = nullptr;
    QDoubleSpinBox *BandBox = nullptr;
    QPushButton *TryButton = nullptr;
    QPushButton *IdentifyButton = nullptr;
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
    void BuildInterface(QFormLayout *form);
    void BuildSerial(QFormLayout *form);
    void BuildLan(QFormLayout *form);
    void BuildUsb(QFormLayout *form);
    void BuildVisa(QFormLayout *form);
    void BuildAddress(QFormLayout *form);
    void BuildReading(QFormLayout *form); // kind, query, unit, gate, tolerance, settling
    QLayout *BuildFind();                 // Find and what it found
    QLayout *BuildTry();                  // Read now, Identify

    // The interface's rows shown, the others hidden.
    void ShowRows();
    // The fields into the address, and the address (when it parses) into
    // the interface and its fields.
    QString ComposedAddress() const;
    void FieldsChanged();
    void AddressChanged();
    void FillSerialPorts();
    void BrowseVisaLibrary();
    // Runs a request of the window's with the settings shown, the buttons
    // held meanwhile (its wait handles events).
    void Ask(const std::function<QString(const CounterSettings &)> &request, const QString &waiting);
    void UpdateEnabled();
    // OK: refuses, and marks, an address that is none of the forms, a
    // field the address cannot be made of, or the radio's own port.
    void AcceptIfAddress();
    void Mark(QWidget *field, bool refused);
    void FindOrStop();

    CounterSettings original;
    QFormLayout *form = nullptr;
    QWidget *visaRow = nullptr;
    QString radioPort = QStringLiteral("COM1");
    std::function<QString(const CounterSettings &)> onTryRead;
    std::function<QString(const CounterSettings &)> onIdentify;
    bool syncing = false;
    bool asking = false;
};
