/*
 * Edits a CounterSettings in a modal dialog. The address text is what counts: editing an
 * interface's fields composes it anew, editing the address fills the fields back, and the syncing
 * flag keeps one direction from setting off the other. Settings() reads the widgets into a copy of
 * the settings given, for OK's check as well as for the trial read and identify requests. A search
 * fills a list whose found counters write the address box when clicked. The radio's port is kept
 * out of the port list and refused at OK; both go by what SetRadioPort was last given.
 */
#include "console/CounterSetup.h"

#include "counter/Find.h"
#include "counter/address.h"
#include "link/GetCPort.h"
#include "platform/Comm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The word in the address box for having no counter. It is compared without regard to case, and
// Settings() turns it into an empty address, so it does not reach the stored settings.
const QString NoCounter = QStringLiteral("none");

QString UnitText(counter::Unit unit)
{
    // The view carries its own length and need not end in a zero byte, so the size is handed on
    // with the pointer.
    const std::string_view name = counter::UnitName(unit);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// Empty when the text is not an address. Spaces around it are dropped first, so a pasted address
// with a trailing blank still parses.
std::optional<counter::Address> Parsed(const QString &text)
{
    return counter::ParseAddress(text.trimmed().toStdString());
}

QString Text(const std::string &text)
{
    return QString::fromStdString(text);
}

// Pads to four hex digits, so 0x957 is written as 0x0957.
QString UsbId(std::uint16_t id)
{
    return QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
}

// A host as the address writes it: an IPv6 one in brackets.
QString HostPart(QString host)
{
    // A colon inside the host marks it as IPv6. Unbracketed, its colons would run into the "::"
    // that separates an address's parts: fe80::1 becomes [fe80::1], while a host already in
    // brackets is left as it is.
    host = host.trimmed();
    return host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')) ? QLatin1Char('[') + host + QLatin1Char(']')
                                                                                  : host;
}

} // namespace

// Builds the widgets, fills them from the settings and connects the change signals last, so that
// opening the dialog does not rewrite the remembered address.
TCounterSetup::TCounterSetup(const CounterSettings &settings, QWidget *parent)
    : QDialog(parent)
    , original(settings)
{
    setObjectName(QStringLiteral("CounterSetup"));
    setWindowTitle(QStringLiteral("Frequency counter"));
    setModal(true);

    // Kept as a member because ShowRows() hides and shows its rows later. The rows appear in the
    // order of the Build calls below.
    form = new QFormLayout;
    BuildInterface(form);
    BuildSerial(form);
    BuildLan(form);
    BuildUsb(form);
    BuildVisa(form);
    BuildAddress(form);
    BuildReading(form);
    QLayout *findRow = BuildFind();
    QLayout *tryRow = BuildTry();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Has to be set before AddressChanged() runs further down: that calls UpdateEnabled(), which
    // uses this button and those from BuildTry().
    OkButton = buttons->button(QDialogButtonBox::Ok);
    // OK does not close the dialog by itself; AcceptIfAddress() calls accept() once the address
    // has passed.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { AcceptIfAddress(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(findRow);
    layout->addWidget(FoundList);
    layout->addLayout(tryRow);
    layout->addWidget(buttons);

    // The remembered address into the fields; the address stays as it was written.
    syncing = true;
    const TInterface shown = InterfaceOf(original.Address, original.VisaLibrary);
    // Set ahead of AddressChanged(), which looks at the interface shown: if it is VISA, a resource
    // string stays with VISA. With a library named, TCPIP0::h::INSTR would otherwise open as LAN
    // VXI-11.
    InterfaceBox->setCurrentIndex(InterfaceBox->findData(int(shown)));
    AddressBox->setCurrentText(original.Configured() ? original.Address : NoCounter);
    syncing = false;
    // Called by hand, as the address box is not connected yet. It spreads the address over the
    // fields, the serial port included, and FillSerialPorts() then keeps that port's text while it
    // builds the list.
    AddressChanged();
    FillSerialPorts();

    connect(InterfaceBox, &QComboBox::currentIndexChanged, this, [this] { FieldsChanged(); });
    for (QLineEdit *edit : {HostEdit, DeviceEdit, VendorEdit, ProductEdit, UsbSerialEdit, ResourceEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { FieldsChanged(); });
    for (QSpinBox *box : {TcpPortBox, UsbInterfaceBox})
        connect(box, &QSpinBox::valueChanged, this, [this] { FieldsChanged(); });
    connect(SerialPortBox, &QComboBox::currentTextChanged, this, [this] { FieldsChanged(); });
    connect(AddressBox, &QComboBox::currentTextChanged, this, [this] { AddressChanged(); });
    connect(BaudBox, &QComboBox::currentTextChanged, this, [this] { UpdateEnabled(); });
    connect(KindBox, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
    connect(QueryEdit, &QLineEdit::textChanged, this, [this] { UpdateEnabled(); });
    connect(SettleBox, &QDoubleSpinBox::valueChanged, this, [this] { UpdateEnabled(); });
    ShowRows();
    UpdateEnabled();
}

void TCounterSetup::BuildInterface(QFormLayout *form)
{
    InterfaceBox = new QComboBox(this);
    InterfaceBox->setObjectName(QStringLiteral("InterfaceBox"));
    const std::pair<TInterface, const char *> names[] = {
        {TInterface::None, "None"},         {TInterface::Serial, "Serial"}, {TInterface::Socket, "LAN socket"},
        {TInterface::Vxi11, "LAN VXI-11"}, {TInterface::Usb, "USB"},       {TInterface::Visa, "VISA"}};
    // The enumerator travels as the item's data and is looked up with findData(), so the order and
    // wording of the entries can change without touching the rest.
    for (const auto &[kind, name] : names)
        InterfaceBox->addItem(QString::fromLatin1(name), int(kind));
    InterfaceBox->setToolTip(QStringLiteral("How the counter is connected: the fields below are that interface's"));
    form->addRow(QStringLiteral("Interface:"), InterfaceBox);
}

void TCounterSetup::BuildSerial(QFormLayout *form)
{
    SerialPortBox = new QComboBox(this);
    SerialPortBox->setObjectName(QStringLiteral("SerialPortBox"));
    SerialPortBox->setEditable(true);
    SerialPortBox->setToolTip(QStringLiteral("The ports that are there, never the radio's; or a device path "
                                             "(/dev/ttyUSB0)"));
    BaudBox = new QComboBox(this);
    BaudBox->setObjectName(QStringLiteral("BaudBox"));
    // Editable, so the text can be anything. UpdateEnabled() holds back OK for a bad rate on a
    // serial line, and Settings() ignores a rate it cannot use.
    BaudBox->setEditable(true);
    for (int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        BaudBox->addItem(QString::number(baud));
    BaudBox->setCurrentText(QString::number(original.Baud));
    form->addRow(QStringLiteral("Port:"), SerialPortBox);
    form->addRow(QStringLiteral("Baud:"), BaudBox);
}

void TCounterSetup::BuildLan(QFormLayout *form)
{
    HostEdit = new QLineEdit(this);
    HostEdit->setObjectName(QStringLiteral("HostEdit"));
    HostEdit->setPlaceholderText(QStringLiteral("192.168.1.20 or the counter's name"));
    TcpPortBox = new QSpinBox(this);
    TcpPortBox->setObjectName(QStringLiteral("TcpPortBox"));
    TcpPortBox->setRange(1, 65535);
    TcpPortBox->setValue(counter::ScpiSocketPort);
    TcpPortBox->setToolTip(QStringLiteral("The counter's SCPI socket; 5025 on most instruments"));
    DeviceEdit = new QLineEdit(this);
    DeviceEdit->setObjectName(QStringLiteral("DeviceEdit"));
    // The placeholder tells what an empty field means: ComposedAddress() writes this same device
    // into the address when nothing is typed.
    DeviceEdit->setPlaceholderText(QString::fromLatin1(counter::DefaultVxi11Device));
    DeviceEdit->setToolTip(QStringLiteral("The VXI-11 device: inst0 for the instrument itself, gpib0,5 for "
                                          "address 5 behind a gateway"));
    form->addRow(QStringLiteral("Host:"), HostEdit);
    form->addRow(QStringLiteral("TCP port:"), TcpPortBox);
    form->addRow(QStringLiteral("Device:"), DeviceEdit);
}

void TCounterSetup::BuildUsb(QFormLayout *form)
{
    VendorEdit = new QLineEdit(this);
    VendorEdit->setObjectName(QStringLiteral("VendorEdit"));
    VendorEdit->setPlaceholderText(QStringLiteral("0x0957"));
    ProductEdit = new QLineEdit(this);
    ProductEdit->setObjectName(QStringLiteral("ProductEdit"));
    ProductEdit->setPlaceholderText(QStringLiteral("0x1807"));
    UsbSerialEdit = new QLineEdit(this);
    UsbSerialEdit->setObjectName(QStringLiteral("UsbSerialEdit"));
    UsbSerialEdit->setPlaceholderText(QStringLiteral("empty for a device without one"));
    UsbInterfaceBox = new QSpinBox(this);
    UsbInterfaceBox->setObjectName(QStringLiteral("UsbInterfaceBox"));
    UsbInterfaceBox->setRange(-1, 255);
    // -1 is the minimum, so the box shows its special text there, and ComposedAddress() leaves the
    // interface part out of the address for it. From 0 up the number is written.
    UsbInterfaceBox->setValue(-1);
    UsbInterfaceBox->setSpecialValueText(QStringLiteral("the first USBTMC one"));
    form->addRow(QStringLiteral("Vendor ID:"), VendorEdit);
    form->addRow(QStringLiteral("Product ID:"), ProductEdit);
    form->addRow(QStringLiteral("Serial number:"), UsbSerialEdit);
    form->addRow(QStringLiteral("USB interface:"), UsbInterfaceBox);
}

void TCounterSetup::BuildVisa(QFormLayout *form)
{
    ResourceEdit = new QLineEdit(this);
    ResourceEdit->setObjectName(QStringLiteral("ResourceEdit"));
    ResourceEdit->setPlaceholderText(QStringLiteral("GPIB0::3::INSTR"));
    ResourceEdit->setToolTip(QStringLiteral("The VISA resource string, served by the VISA library"));
    // One widget around the edit and its button, so that ShowRows() can hide both with a single
    // form row.
    visaRow = new QWidget(this);
    VisaEdit = new QLineEdit(original.VisaLibrary, visaRow);
    VisaEdit->setObjectName(QStringLiteral("VisaEdit"));
    VisaEdit->setPlaceholderText(QStringLiteral("the usual names"));
    VisaEdit->setToolTip(
        QStringLiteral("The VISA library's file; empty: the name every VISA installs\n"
                       "(visa64.dll; on Linux libvisa.so.0, librsvisa.so, libiovisa.so)"));
    VisaBrowse = new QPushButton(QStringLiteral("Browse..."), visaRow);
    VisaBrowse->setObjectName(QStringLiteral("VisaBrowse"));
    // Push buttons in a dialog are auto-default unless told otherwise; switched off here and on
    // the Find and trial buttons, so that Enter goes to the dialog's default button instead.
    VisaBrowse->setAutoDefault(false);
    connect(VisaBrowse, &QPushButton::clicked, this, [this] { BrowseVisaLibrary(); });
    auto *row = new QHBoxLayout(visaRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(VisaEdit, 1);
    row->addWidget(VisaBrowse);
    form->addRow(QStringLiteral("Resource:"), ResourceEdit);
    form->addRow(QStringLiteral("VISA library:"), visaRow);
}

void TCounterSetup::BuildAddress(QFormLayout *form)
{
    AddressBox = new QComboBox(this);
    AddressBox->setObjectName(QStringLiteral("AddressBox"));
    AddressBox->setEditable(true);
    AddressBox->addItem(NoCounter);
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
                                          "Which link serves it: under VISA, the VISA library named there serves\n"
                                          "every resource string. Otherwise, on Linux, VXI-11 and USBTMC INSTR are\n"
                                          "served by the program itself (its own VXI-11 client, the kernel's\n"
                                          "usbtmc driver) and other VISA forms (GPIB, HiSLIP) by a VISA library\n"
                                          "under its usual names; on Windows every VISA form by visa64.dll."));
    form->addRow(QStringLiteral("Address:"), AddressBox);
}

void TCounterSetup::BuildReading(QFormLayout *form)
{
    KindBox = new QComboBox(this);
    KindBox->setObjectName(QStringLiteral("KindBox"));
    KindBox->addItem(QStringLiteral("query: sends the query, reads the reply (SCPI)"));
    KindBox->addItem(QStringLiteral("streaming: prints a line per gate"));
    // The order of the two entries matters: Settings() and UpdateEnabled() take index 1 for
    // streaming and anything else for a query.
    KindBox->setCurrentIndex(original.Kind == CounterSettings::TKind::Stream ? 1 : 0);

    QueryEdit = new QLineEdit(QString::fromUtf8(original.Query), this);
    QueryEdit->setObjectName(QStringLiteral("QueryEdit"));
    QueryEdit->setToolTip(QStringLiteral("Sent followed by LF"));

    UnitBox = new QComboBox(this);
    UnitBox->setObjectName(QStringLiteral("UnitBox"));
    // Settings() turns the chosen text back into a unit with counter::UnitFromName(), so each
    // entry has to be a name which that function knows.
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
    // Shown at the minimum, 0, which switches settling off; UpdateEnabled() greys the band out at
    // that value.
    SettleBox->setSpecialValueText(QStringLiteral("off: one reading"));
    SettleBox->setToolTip(QStringLiteral("Settled when the readings of this long lie within the band"));
    SettleBox->setValue(original.SettleSeconds);

    BandBox = new QDoubleSpinBox(this);
    BandBox->setObjectName(QStringLiteral("BandBox"));
    BandBox->setRange(MinBandPpm, MaxBandPpm);
    // Range and decimals have to be set before the value, because setValue() clamps and rounds to
    // what holds at that moment. With Qt's default of two decimals a band of 0.0125 ppm would turn
    // into 0.01.
    BandBox->setDecimals(4);
    BandBox->setSingleStep(0.01);
    BandBox->setSuffix(QStringLiteral(" ppm"));
    BandBox->setToolTip(QStringLiteral("Largest spread, max minus min, of a settled window"));
    BandBox->setValue(original.BandPpm);
    form->addRow(QStringLiteral("Kind:"), KindBox);
    form->addRow(QStringLiteral("Query:"), QueryEdit);
    form->addRow(QStringLiteral("Numbers without unit in:"), UnitBox);
    form->addRow(QStringLiteral("Gate time, or longer:"), GateBox);
    form->addRow(QStringLiteral("Tolerance after correction:"), ToleranceBox);
    form->addRow(QStringLiteral("Settled over:"), SettleBox);
    form->addRow(QStringLiteral("Settled within:"), BandBox);
}

// Makes the search and its row. The result list is not in the returned layout: the constructor
// puts it below, and it stays hidden until there is an entry to show.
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
        // The entry's text also holds the description, so the bare address is kept as data for the
        // click to take.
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
        // Puts the caption back when a search ends by itself; FindOrStop() does so when the user
        // stops it.
        FindButton->setText(QStringLiteral("Find"));
        FindState->setText(count == 1 ? QStringLiteral("1 counter found") : QStringLiteral("%1 counters found").arg(count));
    });
    connect(FoundList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The change of text runs AddressChanged(), which picks the interface and fills its
        // fields, just as if the address had been typed.
        AddressBox->setCurrentText(item->data(Qt::UserRole).toString());
    });
    return findRow;
}

QLayout *TCounterSetup::BuildTry()
{
    TryButton = new QPushButton(QStringLiteral("Read now"), this);
    TryButton->setObjectName(QStringLiteral("TryButton"));
    TryButton->setAutoDefault(false);
    IdentifyButton = new QPushButton(QStringLiteral("&Identify"), this);
    IdentifyButton->setObjectName(QStringLiteral("IdentifyButton"));
    IdentifyButton->setAutoDefault(false);
    IdentifyButton->setToolTip(QStringLiteral("Asks the counter *IDN? and shows its answer (a query counter's)"));
    TryResult = new QLabel(this);
    TryResult->setObjectName(QStringLiteral("TryResult"));
    // Plain text, so that an answer with angle brackets in it is shown as it came and not rendered
    // as markup.
    TryResult->setTextFormat(Qt::PlainText);
    TryResult->setWordWrap(true);
    auto *tryRow = new QHBoxLayout;
    tryRow->addWidget(TryButton);
    tryRow->addWidget(IdentifyButton);
    tryRow->addWidget(TryResult, 1);
    // The member is looked up at the click, not when connecting, so a function handed to
    // SetTryRead() after construction is the one that runs.
    connect(TryButton, &QPushButton::clicked, this, [this] { Ask(onTryRead, QStringLiteral("reading...")); });
    connect(IdentifyButton, &QPushButton::clicked, this,
            [this] { Ask(onIdentify, QStringLiteral("asking *IDN?...")); });
    return tryRow;
}

// Tells which interface's fields an address belongs to, and None for text that does not parse. A
// named library wins over the transport, but just for text with "::" in it: TCPIP0::h::INSTR is
// Visa with a library and Vxi11 without one, while COM6 is Serial either way.
TCounterSetup::TInterface TCounterSetup::InterfaceOf(const QString &address, const QString &visaLibrary)
{
    const std::optional<counter::Address> parsed = Parsed(address);
    if (!parsed)
        return TInterface::None;
    // A VISA library named serves every resource string.
    if (!visaLibrary.trimmed().isEmpty() && address.contains(QStringLiteral("::")))
        return TInterface::Visa;
    switch (parsed->transport) {
    case counter::Transport::Serial:
        return TInterface::Serial;
    case counter::Transport::Tcp:
        return TInterface::Socket;
    case counter::Transport::Vxi11:
        return TInterface::Vxi11;
    case counter::Transport::Usbtmc:
        return TInterface::Usb;
    case counter::Transport::Visa:
        break;
    }
    return TInterface::Visa;
}

TCounterSetup::TInterface TCounterSetup::Interface() const
{
    return TInterface(InterfaceBox->currentData().toInt());
}

// Hides a field's whole form row, label included. Hidden fields keep their contents, so going back
// to an interface brings back what was typed there.
void TCounterSetup::ShowRows()
{
    const TInterface shown = Interface();
    const auto row = [this](QWidget *field, bool visible) { form->setRowVisible(field, visible); };
    row(SerialPortBox, shown == TInterface::Serial);
    row(BaudBox, shown == TInterface::Serial);
    row(HostEdit, shown == TInterface::Socket || shown == TInterface::Vxi11);
    row(TcpPortBox, shown == TInterface::Socket);
    row(DeviceEdit, shown == TInterface::Vxi11);
    for (QWidget *usb : std::initializer_list<QWidget *>{VendorEdit, ProductEdit, UsbSerialEdit, UsbInterfaceBox})
        row(usb, shown == TInterface::Usb);
    row(ResourceEdit, shown == TInterface::Visa);
    row(visaRow, shown == TInterface::Visa);
    // A form that grew or shrank keeps no empty room.
    if (isVisible())
        adjustSize();
}

// Makes the address from the shown interface's fields, the reverse of AddressChanged(). Nothing is
// checked here: half-filled fields give text that may not parse, which AcceptIfAddress() deals
// with. A socket on host fe80::1 and port 5025 gives TCPIP0::[fe80::1]::5025::SOCKET.
QString TCounterSetup::ComposedAddress() const
{
    switch (Interface()) {
    case TInterface::None:
        return NoCounter;
    case TInterface::Serial:
        return SerialPortBox->currentText().trimmed();
    case TInterface::Socket:
        return QStringLiteral("TCPIP0::") + HostPart(HostEdit->text()) + QStringLiteral("::")
            + QString::number(TcpPortBox->value()) + QStringLiteral("::SOCKET");
    case TInterface::Vxi11: {
        const QString device = DeviceEdit->text().trimmed();
        return QStringLiteral("TCPIP0::") + HostPart(HostEdit->text()) + QStringLiteral("::")
            + (device.isEmpty() ? QString::fromLatin1(counter::DefaultVxi11Device) : device)
            + QStringLiteral("::INSTR");
    }
    case TInterface::Usb:
        // The serial number's place is kept even when empty, so IDs 0x0957 and 0x1807 alone give
        // USB0::0x0957::0x1807::::INSTR. With serial MY1 and interface 2 the end reads
        // ::MY1::2::INSTR.
        return QStringLiteral("USB0::") + VendorEdit->text().trimmed() + QStringLiteral("::")
            + ProductEdit->text().trimmed() + QStringLiteral("::") + UsbSerialEdit->text().trimmed()
            + (UsbInterfaceBox->value() >= 0 ? QStringLiteral("::") + QString::number(UsbInterfaceBox->value())
                                             : QString())
            + QStringLiteral("::INSTR");
    case TInterface::Visa:
        return ResourceEdit->text().trimmed();
    }
    return {};
}

// Runs on a change of the interface or its fields. While syncing is set the change came from the
// code and not the user, so the rows and buttons follow but the address is left alone.
void TCounterSetup::FieldsChanged()
{
    ShowRows();
    if (!syncing) {
        // Writing the address box runs AddressChanged(), which returns early under this flag.
        // Without it the fields would be refilled while the user types in them, and an unfinished
        // vendor ID could be padded to four digits under the cursor.
        syncing = true;
        // Serial picked: the first port there, unless one is named.
        if (Interface() == TInterface::Serial && SerialPortBox->currentText().trimmed().isEmpty()
            && SerialPortBox->count() > 0)
            SerialPortBox->setCurrentIndex(0);
        AddressBox->setCurrentText(ComposedAddress());
        syncing = false;
    }
    UpdateEnabled();
}

void TCounterSetup::AddressChanged()
{
    // Comes before the syncing test, so that the buttons follow the address whether the user or
    // FieldsChanged() wrote it.
    UpdateEnabled();
    if (syncing)
        return;
    const QString address = AddressBox->currentText().trimmed();
    syncing = true;
    // Clears the flag on every way out below, the early returns included. Left set, it would cut
    // the link between fields and address for good.
    const auto done = qScopeGuard([this] { syncing = false; });
    if (address.isEmpty() || address.compare(NoCounter, Qt::CaseInsensitive) == 0) {
        // Under syncing this does not compose an address, so a box the user has just emptied stays
        // empty instead of jumping to "none".
        InterfaceBox->setCurrentIndex(InterfaceBox->findData(int(TInterface::None)));
        ShowRows();
        return;
    }
    // When this fails the interface and fields still show the last address that parsed, so they
    // can lag behind the text in the box.
    const std::optional<counter::Address> parsed = Parsed(address);
    // What does not parse stays as typed; OK refuses it.
    if (!parsed)
        return;
    // Any resource string is copied here, whichever interface it belongs to, so that switching to
    // VISA afterwards starts from the same address.
    if (address.contains(QStringLiteral("::")))
        ResourceEdit->setText(address);
    // Under VISA every resource string stays VISA's.
    TInterface shown = InterfaceOf(address, Interface() == TInterface::Visa ? QStringLiteral("VISA") : QString());
    // Fills the fields of the address's own transport even when VISA is shown, so they are ready
    // if the user switches to that interface.
    switch (parsed->transport) {
    case counter::Transport::Serial:
        SerialPortBox->setCurrentText(Text(parsed->port));
        break;
    case counter::Transport::Tcp:
        HostEdit->setText(Text(parsed->host));
        TcpPortBox->setValue(parsed->tcpPort);
        break;
    case counter::Transport::Vxi11:
        HostEdit->setText(Text(parsed->host));
        DeviceEdit->setText(Text(parsed->device));
        break;
    case counter::Transport::Usbtmc:
        // The ID is written back in its padded form, whichever way the address spelled it.
        VendorEdit->setText(UsbId(parsed->vendorId));
        ProductEdit->setText(UsbId(parsed->productId));
        UsbSerialEdit->setText(Text(parsed->serial));
        UsbInterfaceBox->setValue(parsed->usbInterface);
        break;
    case counter::Transport::Visa:
        shown = TInterface::Visa;
        break;
    }
    InterfaceBox->setCurrentIndex(InterfaceBox->findData(int(shown)));
    ShowRows();
}

// Lists those of COM1 to COM16 that exist and are not the radio's. Clearing and refilling changes
// the box's text on the way, so syncing is held meanwhile to keep these passing values out of the
// address, then put back to what it was.
void TCounterSetup::FillSerialPorts()
{
    const QString shown = SerialPortBox->currentText();
    const QString radioDevice = TComm::DevicePath(radioPort);
    const bool wasSyncing = syncing;
    syncing = true;
    SerialPortBox->clear();
    for (int n = 1; n <= 16; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        const QString device = TComm::DevicePath(name);
        // Compared both by name and by device path, since the radio's port may have been given as
        // a path instead of a COM name.
        if (name.compare(radioPort, Qt::CaseInsensitive) == 0 || device == radioDevice)
            continue;
        // A port held elsewhere may be the counter's; one that is not there is not.
        if (const auto failed = TPortValg::Probe(name); failed && *failed == ECommError::TKind::Absent)
            continue;
        SerialPortBox->addItem(name);
        SerialPortBox->setItemData(SerialPortBox->count() - 1, device, Qt::ToolTipRole);
    }
    // What was typed stays, listed or not.
    SerialPortBox->setCurrentText(shown);
    syncing = wasSyncing;
}

// Tells the dialog which port the radio uses. The list is rebuilt just on a real change, as each
// rebuild probes the ports again.
void TCounterSetup::SetRadioPort(const QString &port)
{
    if (port.compare(radioPort, Qt::CaseInsensitive) == 0)
        return;
    radioPort = port;
    FillSerialPorts();
}

void TCounterSetup::BrowseVisaLibrary()
{
    const QString now = VisaEdit->text().trimmed();
#ifdef Q_OS_WIN
    const QString filter = QStringLiteral("Libraries (*.dll);;All files (*)");
#else
    const QString filter = QStringLiteral("Libraries (*.so *.so.*);;All files (*)");
#endif
    // Opens in the folder of the library now named. A bare name such as libvisa.so.0 has the path
    // ".", so it opens in the current directory.
    QFileDialog dialog(this, QStringLiteral("VISA library"), now.isEmpty() ? QString() : QFileInfo(now).path(),
                       filter);
    dialog.setObjectName(QStringLiteral("BrowseDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        VisaEdit->setText(QDir::toNativeSeparators(dialog.selectedFiles().first()));
}

// One button starts and stops: a click during a search cancels it and leaves the entries found so
// far in the list.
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
    // Taken whichever interface is shown, unlike in Settings(), so a library that is typed in can
    // serve the search before VISA is chosen.
    options.VisaLibrary = VisaEdit->text().trimmed();
    bool ok = false;
    const int baud = BaudBox->currentText().trimmed().toInt(&ok);
    // An unusable rate leaves the search options at their own default instead of blocking the
    // search.
    if (ok && baud > 0 && baud <= MaxCounterBaud)
        options.Baud = baud;
    // Both texts are set before Start(), so that a Finished arriving during that call would have
    // the last word.
    FindButton->setText(QStringLiteral("Stop"));
    FindState->setText(QStringLiteral("searching..."));
    Search->Start(options);
}

// An empty function is allowed; UpdateEnabled() then keeps the button disabled.
void TCounterSetup::SetTryRead(std::function<QString(const CounterSettings &)> tryRead)
{
    onTryRead = std::move(tryRead);
    UpdateEnabled();
}

void TCounterSetup::SetIdentify(std::function<QString(const CounterSettings &)> identify)
{
    onIdentify = std::move(identify);
    UpdateEnabled();
}

void TCounterSetup::Ask(const std::function<QString(const CounterSettings &)> &request, const QString &waiting)
{
    if (!request || asking)
        return;
    // Runs the request in place and waits for its result. Should it process events meanwhile, this
    // flag and the disabled buttons keep a second request from starting inside the first.
    asking = true;
    TryResult->setText(waiting);
    UpdateEnabled();
    // Works on what the dialog shows now, so a counter can be tried before OK stores anything.
    const QString result = request(Settings());
    asking = false;
    TryResult->setText(result);
    UpdateEnabled();
}

// Starts from the original settings, so whatever cannot be used keeps its old value: a rate of
// "9600x", 0 or above MaxCounterBaud leaves the old rate. The address is passed on unchecked;
// AcceptIfAddress() does the checking.
CounterSettings TCounterSetup::Settings() const
{
    CounterSettings s = original;
    const QString address = AddressBox->currentText().trimmed();
    // The address is the truth; the interface's fields only make it.
    s.Address = address.compare(NoCounter, Qt::CaseInsensitive) == 0 ? QString() : address;
    // Only VISA's: a library named serves every resource string.
    s.VisaLibrary = Interface() == TInterface::Visa ? VisaEdit->text().trimmed() : QString();
    bool ok = false;
    const int baud = BaudBox->currentText().trimmed().toInt(&ok);
    if (ok && baud > 0 && baud <= MaxCounterBaud)
        s.Baud = baud;
    s.Kind = KindBox->currentIndex() == 1 ? CounterSettings::TKind::Stream : CounterSettings::TKind::Query;
    // A streaming counter can have an empty query and still be accepted; the earlier query is then
    // kept for a later change of kind.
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

void TCounterSetup::Mark(QWidget *field, bool refused)
{
    field->setProperty("refused", refused);
    // The rule names the widget's class, for example QLineEdit { border: 2px solid red; }. A bare
    // declaration would also reach child widgets, such as the edit inside a combo box. An empty
    // sheet takes the border away again.
    field->setStyleSheet(refused ? QStringLiteral("%1 { border: 2px solid red; }").arg(
                                       QString::fromLatin1(field->metaObject()->className()))
                                 : QString());
}

// Closes the dialog for no counter at all, or for an address that parses and is not on the radio's
// port. Otherwise it stays open, marks the address and the field to blame, and says why.
void TCounterSetup::AcceptIfAddress()
{
    const QList<QWidget *> fields{AddressBox, SerialPortBox, HostEdit,     DeviceEdit,
                                  VendorEdit, ProductEdit,   ResourceEdit, UsbSerialEdit};
    // Marks from an earlier attempt go first, or a field corrected since then would stay red.
    for (QWidget *field : fields)
        Mark(field, false);
    const QString address = Settings().Address;
    const TInterface shown = Interface();
    // Both have to say none. An interface chosen with nothing filled in goes on and is refused
    // with a message.
    if (address.isEmpty() && shown == TInterface::None) {
        accept();
        return;
    }
    // An address that does not parse would be remembered and fail every
    // start; the radio's port would take the radio's line.
    const std::optional<counter::Address> parsed = Parsed(address);
    QWidget *field = nullptr;
    QString why;
    const auto parses = [](const QString &text) { return Parsed(text).has_value(); };
    if (address.isEmpty()) {
        why = QStringLiteral("No address: fill in the ") + InterfaceBox->currentText() + QStringLiteral(" fields");
        field = shown == TInterface::Serial ? static_cast<QWidget *>(SerialPortBox)
            : shown == TInterface::Usb      ? static_cast<QWidget *>(VendorEdit)
            : shown == TInterface::Visa     ? static_cast<QWidget *>(ResourceEdit)
                                            : static_cast<QWidget *>(HostEdit);
    } else if (!parsed) {
        why = QStringLiteral("Not an address: ") + address
            + QStringLiteral(" (COM6, ASRL6::INSTR, TCPIP::host::5025::SOCKET, ...)");
        // Finds the field to blame by parsing a test address in which that field is the one
        // unknown part. The vendor ID is tried with product 1 and serial s, then the product ID
        // with vendor 1; if both pass, the serial number is left as the cause. On the LAN the host
        // is tried as a plain socket, and if it passes under VXI-11, the device is blamed.
        if (shown == TInterface::Serial)
            field = SerialPortBox;
        else if ((shown == TInterface::Socket || shown == TInterface::Vxi11)
                 && !parses(QStringLiteral("TCPIP0::") + HostPart(HostEdit->text()) + QStringLiteral("::SOCKET")))
            field = HostEdit;
        else if (shown == TInterface::Vxi11)
            field = DeviceEdit;
        else if (shown == TInterface::Usb
                 && !parses(QStringLiteral("USB0::") + VendorEdit->text().trimmed() + QStringLiteral("::1::s")))
            field = VendorEdit;
        else if (shown == TInterface::Usb
                 && !parses(QStringLiteral("USB0::1::") + ProductEdit->text().trimmed() + QStringLiteral("::s")))
            field = ProductEdit;
        else if (shown == TInterface::Usb)
            field = UsbSerialEdit;
        else if (shown == TInterface::Visa)
            field = ResourceEdit;
    } else if (parsed->transport == counter::Transport::Serial
               && (Text(parsed->port).compare(radioPort, Qt::CaseInsensitive) == 0
                   || TComm::DevicePath(Text(parsed->port)) == TComm::DevicePath(radioPort))) {
        why = Text(parsed->port) + QStringLiteral(" is the radio's port: the counter needs a port of its own");
        field = SerialPortBox;
    } else {
        accept();
        return;
    }
    // With no interface chosen there may be no field to blame; the address box is then the one
    // marked and focused.
    Mark(AddressBox, true);
    if (field)
        Mark(field, true);
    // A field whose row is hidden cannot take the focus. ASRL6::INSTR under VISA on the radio's
    // port blames the serial port box, which is not shown there, so the focus goes to the address
    // box.
    TryResult->setText(why);
    (field && field->isVisible() ? field : AddressBox)->setFocus();
}

void TCounterSetup::UpdateEnabled()
{
    const QString address = AddressBox->currentText().trimmed();
    const bool hasAddress = !address.isEmpty() && address.compare(NoCounter, Qt::CaseInsensitive) != 0;
    // Either one counts. An interface without an address keeps OK enabled, so that
    // AcceptIfAddress() can say which fields to fill in; the trial buttons need an address as
    // well.
    const bool configured = Interface() != TInterface::None || hasAddress;
    const bool serial = Interface() == TInterface::Serial;
    const bool stream = KindBox->currentIndex() == 1;
    for (QWidget *reading : std::initializer_list<QWidget *>{KindBox, UnitBox, GateBox, ToleranceBox, SettleBox})
        reading->setEnabled(configured);
    QueryEdit->setEnabled(configured && !stream);
    BandBox->setEnabled(configured && SettleBox->value() > 0);
    bool baudOk = false;
    const int baud = BaudBox->currentText().trimmed().toInt(&baudOk);
    // The rate matters on a serial line alone: "abc" in the hidden baud box does not hold back a
    // LAN counter.
    baudOk = !serial || (baudOk && baud > 0 && baud <= MaxCounterBaud);
    const bool queryOk = stream || !QueryEdit->text().isEmpty();
    // With no counter configured OK is open whatever the other fields hold, so a counter can be
    // removed despite an empty query.
    OkButton->setEnabled(!configured || (baudOk && queryOk));
    TryButton->setEnabled(onTryRead != nullptr && !asking && hasAddress && baudOk && queryOk);
    // A streaming counter is never sent anything.
    IdentifyButton->setEnabled(onIdentify != nullptr && !asking && hasAddress && baudOk && !stream);
}
