#include "console/CounterSetup.h"

#include "counter/Find.h"
#include "counter/address.h"
#include "link/GetCPort.h"
#include "platform/Comm.h"

#include <QCheckBox>
#include <QListWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString NoCounter = QStringLiteral("none");

QString UnitText(counter::Unit unit)
{
    const std::string_view name = counter::UnitName(unit);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

} // namespace

void TCounterSetup::SetRadioPort(const QString &port)
{
    radioPort = port;
    const QString shown = AddressBox->currentText();
    const QString radioDevice = TComm::DevicePath(port);
    AddressBox->clear();
    AddressBox->addItem(NoCounter);
    for (int n = 1; n <= 16; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        const QString device = TComm::DevicePath(name);
        if (name.compare(port, Qt::CaseInsensitive) == 0 || device == radioDevice)
            continue;
        // A port held elsewhere may be the counter's; one that is not there is not.
        if (const auto failed = TPortValg::Probe(name); failed && *failed == ECommError::TKind::Absent)
            continue;
        AddressBox->addItem(name);
        AddressBox->setItemData(AddressBox->count() - 1, device, Qt::ToolTipRole);
    }
    AddressBox->setCurrentText(shown);
}

TCounterSetup::TCounterSetup(const CounterSettings &settings, QWidget *parent)
    : QDialog(parent)
    , original(settings)
{
    setObjectName(QStringLiteral("CounterSetup"));
    setWindowTitle(QStringLiteral("Frequency counter"));
    setModal(true);

    auto *form = new QFormLayout;
    BuildAddress(form);
    BuildLine(form);
    BuildReading(form);
    QLayout *findRow = BuildFind();
    QLayout *tryRow = BuildTry();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OkButton = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { AcceptIfAddress(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(findRow);
    layout->addWidget(FoundList);
    layout->addLayout(tryRow);
    layout->addWidget(buttons);

    connect(AddressBox, &QComboBox::currentTextChanged, this, [this] { UpdateEnabled(); });
    connect(BaudBox, &QComboBox::currentTextChanged, this, [this] { UpdateEnabled(); });
    connect(KindBox, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
    connect(QueryEdit, &QLineEdit::textChanged, this, [this] { UpdateEnabled(); });
    connect(SettleBox, &QDoubleSpinBox::valueChanged, this, [this] { UpdateEnabled(); });
    UpdateEnabled();
}

void TCounterSetup::BuildAddress(QFormLayout *form)
{
    AddressBox = new QComboBox(this);
    AddressBox->setObjectName(QStringLiteral("AddressBox"));
    AddressBox->setEditable(true);
    AddressBox->addItem(NoCounter);
    for (int n = 1; n <= 16; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        AddressBox->addItem(name);
        AddressBox->setItemData(n, TComm::DevicePath(name), Qt::ToolTipRole);
    }
    AddressBox->setCurrentText(original.Configured() ? original.Address : NoCounter);
    AddressBox->setToolTip(QStringLiteral("The counter's address; none: no counter\n"
                                          "  COM1 to COM16, or a device path: the serial line (COM6, /dev/ttyUSB0)\n"
                                          "  ASRLn::INSTR: the same as COMn (ASRL6::INSTR)\n"
                                          "  TCPIP[board]::HOST[::PORT]::SOCKET: a raw SCPI socket, port 5025\n"
                                          "    when left out (TCPIP0::192.168.1.20::5025::SOCKET)\n"
                                          "  TCPIP[board]::HOST[::DEVICE]::INSTR: VXI-11, device inst0 when left\n"
                                          "    out (TCPIP0::192.168.1.20::INSTR, TCPIP0::gw::gpib0,5::INSTR)\n"
                                          "  USB[board]::VID::PID::SERIAL[::INTERFACE]::INSTR: USBTMC\n"
                                          "    (USB0::0x0957::0x1807::MY12345678::INSTR)\n"
                                          "  any other VISA resource (GPIB0::3::INSTR, TCPIP0::h::hislip0::INSTR)\n"
                                          "Which link serves it: a VISA library named below serves every\n"
                                          "resource string. Otherwise, on Linux, VXI-11 and USBTMC INSTR are\n"
                                          "served by the program itself (liblxi, the kernel's usbtmc driver) and\n"
                                          "other VISA forms (GPIB, HiSLIP) by a VISA library under its usual\n"
                                          "names; on Windows every VISA form by visa64.dll."));
    form->addRow(QStringLiteral("Address:"), AddressBox);
}

void TCounterSetup::BuildLine(QFormLayout *form)
{
    BaudBox = new QComboBox(this);
    BaudBox->setObjectName(QStringLiteral("BaudBox"));
    BaudBox->setEditable(true);
    for (int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        BaudBox->addItem(QString::number(baud));
    BaudBox->setCurrentText(QString::number(original.Baud));

    KindBox = new QComboBox(this);
    KindBox->setObjectName(QStringLiteral("KindBox"));
    KindBox->addItem(QStringLiteral("query: sends the query, reads the reply (SCPI)"));
    KindBox->addItem(QStringLiteral("streaming: prints a line per gate"));
    KindBox->setCurrentIndex(original.Kind == CounterSettings::TKind::Stream ? 1 : 0);

    QueryEdit = new QLineEdit(QString::fromUtf8(original.Query), this);
    QueryEdit->setObjectName(QStringLiteral("QueryEdit"));
    QueryEdit->setToolTip(QStringLiteral("Sent followed by LF"));

    VisaEdit = new QLineEdit(original.VisaLibrary, this);
    VisaEdit->setObjectName(QStringLiteral("VisaEdit"));
    VisaEdit->setPlaceholderText(QStringLiteral("the usual names"));
    VisaEdit->setToolTip(
        QStringLiteral("For addresses through VISA: the library's file; empty: the name every\n"
                       "VISA installs (visa64.dll; on Linux libvisa.so.0, librsvisa.so, libiovisa.so)"));
    form->addRow(QStringLiteral("Baud:"), BaudBox);
    form->addRow(QStringLiteral("Kind:"), KindBox);
    form->addRow(QStringLiteral("Query:"), QueryEdit);
    form->addRow(QStringLiteral("VISA library:"), VisaEdit);
}

void TCounterSetup::BuildReading(QFormLayout *form)
{
    UnitBox = new QComboBox(this);
    UnitBox->setObjectName(QStringLiteral("UnitBox"));
    for (counter::Unit unit : {counter::Unit::Hz, counter::Unit::kHz, counter::Unit::MHz, counter::Unit::GHz})
        UnitBox->addItem(UnitText(unit));
    UnitBox->setCurrentText(UnitText(original.BareUnit));

    GateBox = new QDoubleSpinBox(this);
    GateBox->setObjectName(QStringLiteral("GateBox"));
    GateBox->setRange(MinGateSeconds, MaxGateSeconds);
    GateBox->setDecimals(1);
    GateBox->setSingleStep(0.5);
    GateBox->setSuffix(QStringLiteral(" s"));
    GateBox->setValue(original.GateSeconds);

    ToleranceBox = new QDoubleSpinBox(this);
    ToleranceBox->setObjectName(QStringLiteral("ToleranceBox"));
    ToleranceBox->setRange(MinTolerancePpm, MaxTolerancePpm);
    ToleranceBox->setDecimals(3);
    ToleranceBox->setSuffix(QStringLiteral(" ppm"));
    ToleranceBox->setValue(original.TolerancePpm);

    SettleBox = new QDoubleSpinBox(this);
    SettleBox->setObjectName(QStringLiteral("SettleBox"));
    SettleBox->setRange(0, MaxSettleSeconds);
    SettleBox->setDecimals(1);
    SettleBox->setSuffix(QStringLiteral(" s"));
    SettleBox->setSpecialValueText(QStringLiteral("off: one reading"));
    SettleBox->setToolTip(QStringLiteral("Settled when the readings of this long lie within the band"));
    SettleBox->setValue(original.SettleSeconds);

    BandBox = new QDoubleSpinBox(this);
    BandBox->setObjectName(QStringLiteral("BandBox"));
    BandBox->setRange(MinBandPpm, MaxBandPpm);
    BandBox->setDecimals(4);
    BandBox->setSingleStep(0.01);
    BandBox->setSuffix(QStringLiteral(" ppm"));
    BandBox->setToolTip(QStringLiteral("Largest spread, max minus min, of a settled window"));
    BandBox->setValue(original.BandPpm);
    form->addRow(QStringLiteral("Numbers without unit in:"), UnitBox);
    form->addRow(QStringLiteral("Gate time, or longer:"), GateBox);
    form->addRow(QStringLiteral("Tolerance after correction:"), ToleranceBox);
    form->addRow(QStringLiteral("Settled over:"), SettleBox);
    form->addRow(QStringLiteral("Settled within:"), BandBox);
}

QLayout *TCounterSetup::BuildFind()
{
    FindButton = new QPushButton(QStringLiteral("Find"), this);
    FindButton->setObjectName(QStringLiteral("FindButton"));
    FindButton->setAutoDefault(false);
    FindButton->setToolTip(QStringLiteral("Searches for counters: LXI instruments on the LAN, USBTMC devices,\n"
                                          "VISA's resources when a VISA library is there, and the serial ports\n"
                                          "when asked (never the radio's); choose one to take its address"));
    FindSerial = new QCheckBox(QStringLiteral("Serial ports too"), this);
    FindSerial->setObjectName(QStringLiteral("FindSerial"));
    FindState = new QLabel(this);
    FindState->setObjectName(QStringLiteral("FindState"));
    FindState->setTextFormat(Qt::PlainText);
    FoundList = new QListWidget(this);
    FoundList->setObjectName(QStringLiteral("FoundList"));
    FoundList->setVisible(false);
    Search = new TCounterSearch(this);
    auto *findRow = new QHBoxLayout;
    findRow->addWidget(FindButton);
    findRow->addWidget(FindSerial);
    findRow->addWidget(FindState, 1);
    connect(FindButton, &QPushButton::clicked, this, [this] { FindOrStop(); });
    connect(Search, &TCounterSearch::CounterFound, this, [this](const TFoundCounter &counter) {
        auto *item = new QListWidgetItem(counter.Address + QStringLiteral("  ") + FoundText(counter), FoundList);
        item->setData(Qt::UserRole, counter.Address);
        FoundList->setVisible(true);
    });
    connect(Search, &TCounterSearch::SourceFailed, this, [this](const QString &text) {
        // Shown, not offered: it has no address to take.
        auto *item = new QListWidgetItem(text, FoundList);
        item->setFlags(Qt::NoItemFlags);
        FoundList->setVisible(true);
    });
    connect(Search, &TCounterSearch::Finished, this, [this](int count) {
        FindButton->setText(QStringLiteral("Find"));
        FindState->setText(count == 1 ? QStringLiteral("1 counter found") : QStringLiteral("%1 counters found").arg(count));
    });
    connect(FoundList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        AddressBox->setCurrentText(item->data(Qt::UserRole).toString());
    });
    return findRow;
}

QLayout *TCounterSetup::BuildTry()
{
    TryButton = new QPushButton(QStringLiteral("Read now"), this);
    TryButton->setObjectName(QStringLiteral("TryButton"));
    TryButton->setAutoDefault(false);
    TryResult = new QLabel(this);
    TryResult->setObjectName(QStringLiteral("TryResult"));
    TryResult->setTextFormat(Qt::PlainText);
    TryResult->setWordWrap(true);
    auto *tryRow = new QHBoxLayout;
    tryRow->addWidget(TryButton);
    tryRow->addWidget(TryResult, 1);

    connect(TryButton, &QPushButton::clicked, this, [this] {
        if (!onTryRead)
            return;
        TryResult->setText(QStringLiteral("reading..."));
        TryButton->setEnabled(false);
        const QString result = onTryRead(Settings());
        TryResult->setText(result);
        UpdateEnabled();
    });
    return tryRow;
}

void TCounterSetup::FindOrStop()
{
    if (Search->Running()) {
        Search->Cancel();
        FindButton->setText(QStringLiteral("Find"));
        FindState->setText(QStringLiteral("stopped"));
        return;
    }
    FoundList->clear();
    TSearchOptions options;
    options.Serial = FindSerial->isChecked();
    options.RadioPort = radioPort;
    options.VisaLibrary = VisaEdit->text().trimmed();
    bool ok = false;
    const int baud = BaudBox->currentText().trimmed().toInt(&ok);
    if (ok && baud > 0 && baud <= MaxCounterBaud)
        options.Baud = baud;
    FindButton->setText(QStringLiteral("Stop"));
    FindState->setText(QStringLiteral("searching..."));
    Search->Start(options);
}

void TCounterSetup::SetTryRead(std::function<QString(const CounterSettings &)> tryRead)
{
    onTryRead = std::move(tryRead);
    UpdateEnabled();
}

CounterSettings TCounterSetup::Settings() const
{
    CounterSettings s = original;
    const QString port = AddressBox->currentText().trimmed();
    s.Address = port.compare(NoCounter, Qt::CaseInsensitive) == 0 ? QString() : port;
    s.VisaLibrary = VisaEdit->text().trimmed();
    bool ok = false;
    const int baud = BaudBox->currentText().trimmed().toInt(&ok);
    if (ok && baud > 0 && baud <= MaxCounterBaud)
        s.Baud = baud;
    s.Kind = KindBox->currentIndex() == 1 ? CounterSettings::TKind::Stream : CounterSettings::TKind::Query;
    if (!QueryEdit->text().isEmpty())
        s.Query = QueryEdit->text().toUtf8();
    if (const auto unit = counter::UnitFromName(UnitBox->currentText().toStdString()))
        s.BareUnit = *unit;
    s.GateSeconds = GateBox->value();
    s.TolerancePpm = ToleranceBox->value();
    s.SettleSeconds = SettleBox->value();
    s.BandPpm = BandBox->value();
    return s;
}

void TCounterSetup::AcceptIfAddress()
{
    // An address that does not parse would be remembered and fail every start.
    const QString address = Settings().Address;
    const bool refused = !address.isEmpty() && !counter::ParseAddress(address.toStdString());
    AddressBox->setProperty("refused", refused);
    AddressBox->setStyleSheet(refused ? QStringLiteral("QComboBox { border: 2px solid red; }") : QString());
    if (refused) {
        TryResult->setText(QStringLiteral("Not an address: ") + address
                           + QStringLiteral(" (COM6, ASRL6::INSTR, TCPIP::host::5025::SOCKET, ...)"));
        AddressBox->setFocus();
        return;
    }
    accept();
}

void TCounterSetup::UpdateEnabled()
{
    const bool stream = KindBox->currentIndex() == 1;
    QueryEdit->setEnabled(!stream);
    BandBox->setEnabled(SettleBox->value() > 0);
    bool baudOk = false;
    const int baud = BaudBox->currentText().trimmed().toInt(&baudOk);
    baudOk = baudOk && baud > 0 && baud <= MaxCounterBaud;
    const bool queryOk = stream || !QueryEdit->text().isEmpty();
    const QString port = AddressBox->currentText().trimmed();
    const bool hasPort = !port.isEmpty() && port.compare(NoCounter, Qt::CaseInsensitive) != 0;
    OkButton->setEnabled(baudOk && queryOk && !port.isEmpty());
    TryButton->setEnabled(onTryRead != nullptr && hasPort && baudOk && queryOk);
}
