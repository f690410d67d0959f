/*
 * Shows a small modal dialog of sixteen serial port names, hides those that fail to open, and
 * gives back the one the operator checked. Index i means the same port in the button list, in the
 * button group's ids and in the item methods, from 0 for COM1 to 15 for COM16. HideAbsentPorts
 * tries the ports one after another with a temporary TComm and collects the reasons in a text box
 * that takes the place of an empty grid. It hides buttons but never shows them again, so
 * ShowAllPorts has to run before a second round.
 */
#include "link/GetCPort.h"

#include "platform/Application.h"
#include "platform/Comm.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

TPortValg *PortValg = nullptr;

namespace {
constexpr int Columns = 4;
constexpr int Rows = 4;
constexpr int PortCount = Columns * Rows;
} // namespace

// CustomizeWindowHint drops the default title bar buttons, so the dialog has a title but no close
// button.
TPortValg::TPortValg(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("PortValg"));
    setWindowTitle(QStringLiteral("COMport Parameters"));
    setFixedSize(316, 201);
    setModal(true);

    Comport = new QGroupBox(QStringLiteral(" SELECT COMPORT"), this);
    Comport->setObjectName(QStringLiteral("Comport"));
    Comport->setGeometry(8, 8, 281, 129);
    QFont groupFont = Comport->font();
    groupFont.setUnderline(true);
    Comport->setFont(groupFont);

    group = new QButtonGroup(this);
    // Filled column by column: the first column holds COM1..COM4.
    const int left = 8, top = 20;
    // Integer division rounds down: cells are (281 - 16) / 4 = 66 wide and (129 - 20 - 6) / 4 = 25
    // high.
    const int cellWidth = (281 - 2 * left) / Columns;
    const int cellHeight = (129 - top - 6) / Rows;
    for (int i = 0; i < PortCount; ++i) {
        auto *radio = new QRadioButton(QStringLiteral("COM%1").arg(i + 1), Comport);
        radio->setObjectName(QStringLiteral("COM%1").arg(i + 1));
        // i / Rows is the column and i % Rows the row: COM6 has i = 5, so column 1, row 1, at x =
        // 8 + 66 = 74 and y = 20 + 25 = 45.
        radio->setGeometry(left + (i / Rows) * cellWidth, top + (i % Rows) * cellHeight, cellWidth, cellHeight);
        // The id must equal the position in radios, because ItemIndex returns the checked id and
        // Item uses it as a list index.
        group->addButton(radio, i);
        radios.append(radio);
    }
    radios.first()->setChecked(true);

    Unopened = new QPlainTextEdit(Comport);
    Unopened->setObjectName(QStringLiteral("Unopened"));
    Unopened->setGeometry(left, top, 281 - 2 * left, 129 - top - 6);
    Unopened->setReadOnly(true);
    Unopened->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A child widget inherits the group's underlined font, so the underline is taken off again
    // here.
    QFont plain = Unopened->font();
    plain.setUnderline(false);
    Unopened->setFont(plain);
    Unopened->setVisible(false);

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(111, 152, 80, 25);
    QFont bold = Button1->font();
    bold.setBold(true);
    Button1->setFont(bold);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // OK first in the tab order, so Enter accepts at once.
    setTabOrder(Button1, radios.first());
    Button1->setFocus();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Listing the system's ports takes tens of milliseconds: done once, just
// before the dialog is shown.
void TPortValg::UpdateToolTips()
{
    const QHash<QString, QString> descriptions = TComm::PortDescriptions();
    for (int i = 0; i < radios.size(); ++i) {
        const QString device = TComm::DevicePath(Item(i));
        QString tip = device;
        if (const QString description = descriptions.value(device); !description.isEmpty())
            tip += QStringLiteral(" \u2014 ") + description;
        radios.at(i)->setToolTip(tip);
    }
}

QString TPortValg::Item(int index) const
{
    return radios.at(index)->text();
}

int TPortValg::ItemIndex() const
{
    return group->checkedId();
}

void TPortValg::SetItemIndex(int index)
{
    // An index outside the list leaves the selection as it was.
    if (index >= 0 && index < radios.size())
        radios.at(index)->setChecked(true);
}

namespace {
// Must give a non-empty text for every kind, since OpenFailure uses the empty string for success.
QString Reason(ECommError::TKind kind)
{
    switch (kind) {
    case ECommError::TKind::Absent: return QStringLiteral("not there");
    case ECommError::TKind::NoAccess: return QStringLiteral("no permission");
    case ECommError::TKind::Busy: return QStringLiteral("held by another program");
    case ECommError::TKind::Settings: return QStringLiteral("does not take 9600 8N1");
    case ECommError::TKind::Lost: return QStringLiteral("stopped answering");
    case ECommError::TKind::NotOpen:
    case ECommError::TKind::Other: break;
    }
    return QStringLiteral("cannot be opened");
}
} // namespace

// Opens the port for a moment at TComm's default 9600 baud. An ECommError becomes the result;
// other exceptions pass to the caller.
std::optional<ECommError::TKind> TPortValg::Probe(const QString &name)
{
    // Present means the link could open it: same component, open and close.
    TComm probe;
    probe.SetDeviceName(name);
    try {
        probe.Open();
    } catch (const ECommError &failure) {
        return failure.Kind;
    }
    probe.Close();
    return std::nullopt;
}

QString TPortValg::OpenFailure(const QString &name)
{
    const std::optional<ECommError::TKind> failed = Probe(name);
    return failed ? Reason(*failed) : QString();
}

bool TPortValg::PortPresent(const QString &name)
{
    return OpenFailure(name).isEmpty();
}

void TPortValg::HideAbsentPorts()
{
    UpdateToolTips();
    QStringList unopened;
    bool anyShown = false;
    for (int i = 0; i < radios.size(); ++i) {
        const QString why = OpenFailure(Item(i));
        if (!why.isEmpty()) {
            radios.at(i)->setVisible(false);
            unopened << Item(i) + QLatin1Char(' ') + TComm::DevicePath(Item(i)) + QStringLiteral(": ") + why;
            qCDebug(lcUi) << "chooser hides" << Item(i) << why;
        }
        // Before the dialog is on screen isVisible would be false for every button; isVisibleTo
        // asks whether the button would show once the group does.
        anyShown = anyShown || radios.at(i)->isVisibleTo(Comport);
    }
    // An empty group would say nothing of why.
    Unopened->setPlainText(QStringLiteral("No port could be opened:\n") + unopened.join(QLatin1Char('\n')));
    Unopened->setVisible(!anyShown);
}

void TPortValg::ShowAllPorts()
{
    for (QRadioButton *radio : radios)
        radio->setVisible(true);
    Unopened->setVisible(false);
}

QString TPortValg::ChosenPort() const
{
    // The index is -1 when nothing is checked, and that must not reach Item's list access.
    const int index = ItemIndex();
    return index >= 0 ? Item(index) : QString();
}

void TPortValg::Button1Click()
{
    accept();
}

void TPortValg::keyPressEvent(QKeyEvent *event)
{
    // No Cancel: Esc does nothing here.
    if (event->key() == Qt::Key_Escape) {
        // QDialog would reject the dialog on Esc; accepting the event also keeps it from
        // travelling on to a parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
