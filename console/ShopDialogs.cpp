/*
 * Builds two modal windows, an editable register of reference instruments and a sortable list of
 * radios with their due dates, and decides whether a calibration may start. In the register,
 * entries travel from the store into a list and table, from the selected row into the form, and
 * from the form back to the store, after which all is loaded again. The due list is filled once
 * from finished results and hands a chosen radio's ID to a callback. The check before a
 * calibration combines policy, register and counter identity, then either refuses with a message
 * or copies the reference's details into the recording.
 */
#include "console/ShopDialogs.h"

#include "counter/Counter.h"
#include "platform/Dialogs.h"
#include "procedures/procedures.h"
#include "record/DueList.h"
#include "record/Policy.h"
#include "record/Record.h"
#include "record/ReferenceFile.h"

#include <QAbstractButton>
#include <QDate>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

// Can be called again on the same control: the mark is stripped before it is added, so fixing a
// button twice still shows it once, and releasing it restores the plain caption. Controls that are
// not buttons get only the enabled state and the tooltip.
void MarkSetByTheShop(QWidget *control, bool fixed)
{
    control->setEnabled(!fixed);
    control->setToolTip(fixed ? TPolicy::SetByTheShop : QString());
    const QString mark = QStringLiteral(" (") + TPolicy::SetByTheShop + QStringLiteral(")");
    if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        QString text = button->text();
        if (text.endsWith(mark))
            text.chop(mark.size());
        button->setText(fixed ? text + mark : text);
    }
}

namespace {

// Reads the bytes as UTF-8, the encoding toStdString writes, so text survives the way from form to
// store and back.
QString Text(const std::string &s)
{
    return QString::fromStdString(s);
}

// The item has no owner until setItem hands it to a table. Clearing the flag here is what keeps
// the register's cells read-only, since that table leaves its edit triggers alone.
QTableWidgetItem *Item(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// A number that sorts as one, by its UserRole value.
class TNumberItem : public QTableWidgetItem
{
public:
    using QTableWidgetItem::QTableWidgetItem;
    // Compared as text, "12 months" would come before "6 months"; by value 6 comes first. An item
    // without a UserRole value counts as 0.
    bool operator<(const QTableWidgetItem &other) const override
    {
        return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
    }
};

} // namespace

// The counterIdentity callback may be empty; the button that uses it then reports that there is no
// identity.
TReferencesDialog::TReferencesDialog(record::TReferenceStore &store, std::function<QString()> counterIdentity,
                                     QWidget *parent)
    : QDialog(parent)
    , store(store)
    , counterIdentity(std::move(counterIdentity))
{
    setWindowTitle(QStringLiteral("Reference instruments"));
    auto *layout = new QVBoxLayout(this);
    Table = new QTableWidget(0, 8, this);
    Table->setObjectName(QStringLiteral("References"));
    Table->setHorizontalHeaderLabels({QStringLiteral("Asset"), QStringLiteral("Make"), QStringLiteral("Model"),
                                      QStringLiteral("Serial"), QStringLiteral("Certificate"), QStringLiteral("Due"),
                                      QStringLiteral("U (ppm, k = 2)"), QStringLiteral("Status")});
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(Table);

    auto *form = new QFormLayout;
    // Takes the member pointer by reference, so the new edit is stored in the dialog's own field
    // as well as placed in the form.
    const auto field = [&](QLineEdit *&edit, const QString &label, const QString &name) {
        edit = new QLineEdit(this);
        edit->setObjectName(name);
        form->addRow(label, edit);
    };
    field(Asset, QStringLiteral("Asset number"), QStringLiteral("Asset"));
    field(Make, QStringLiteral("Make"), QStringLiteral("Make"));
    field(Model, QStringLiteral("Model"), QStringLiteral("Model"));
    field(Serial, QStringLiteral("Serial"), QStringLiteral("Serial"));
    field(Firmware, QStringLiteral("Firmware"), QStringLiteral("Firmware"));
    field(Certificate, QStringLiteral("Certificate"), QStringLiteral("Certificate"));
    field(CalibratedOn, QStringLiteral("Calibrated on"), QStringLiteral("CalibratedOn"));
    field(DueOn, QStringLiteral("Due on"), QStringLiteral("DueOn"));
    field(Uncertainty, QStringLiteral("Expanded uncertainty (ppm, k = 2)"), QStringLiteral("Uncertainty"));
    field(Notes, QStringLiteral("Notes"), QStringLiteral("Notes"));
    CalibratedOn->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    DueOn->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    layout->addLayout(form);

    Message = new QLabel(this);
    Message->setObjectName(QStringLiteral("Message"));
    // Shows store problems and refusal reasons literally, even when they contain characters that
    // look like markup.
    Message->setTextFormat(Qt::PlainText);
    Message->setWordWrap(true);
    layout->addWidget(Message);

    auto *buttons = new QHBoxLayout;
    TakeFromCounter = new QPushButton(QStringLiteral("Take from counter"), this);
    Save = new QPushButton(QStringLiteral("Save"), this);
    Retire = new QPushButton(QStringLiteral("Retire"), this);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton *b : {TakeFromCounter, Save, Retire, close})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    connect(Table, &QTableWidget::currentCellChanged, this, [this](int row) { Fill(row); });
    connect(Save, &QPushButton::clicked, this, [this] { Store(false); });
    connect(Retire, &QPushButton::clicked, this, [this] { Store(true); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(TakeFromCounter, &QPushButton::clicked, this, [this] {
        // The member is meant, not the constructor's parameter of the same name, which has been
        // moved from by now.
        const QString idn = this->counterIdentity ? this->counterIdentity() : QString();
        if (idn.isEmpty()) {
            Message->setText(QStringLiteral("The counter gave no identity."));
            return;
        }
        const record::Identity id = record::ParseIdentity(idn.toStdString());
        // Only these four fields are overwritten; asset number, certificate and dates stay as
        // typed, and nothing reaches the store until Save or Retire.
        Make->setText(Text(id.make));
        Model->setText(Text(id.model));
        Serial->setText(Text(id.serial));
        Firmware->setText(Text(id.firmware));
        Message->clear();
    });
    // Comes last because it writes to both the table and the message label, which must exist by
    // then.
    Reload();
    resize(760, 560);
}

// Replaces the list and the table together from a fresh load, so row i shows assets[i] when it
// ends.
void TReferencesDialog::Reload()
{
    const record::RegisterContents contents = store.Load();
    assets = contents.assets;
    // Whole days from 1970-01-01 to the local date: 2000-01-01 gives 10957.
    const long long today = QDate(1970, 1, 1).daysTo(QDate::currentDate());
    // With sorting on, setting a cell could move its row while the rest of that row is still being
    // filled.
    Table->setSortingEnabled(false);
    Table->setRowCount(int(assets.size()));
    for (int i = 0; i < int(assets.size()); ++i) {
        const record::Reference &r = assets[std::size_t(i)];
        const QString cells[] = {Text(r.asset),
                                 Text(r.make),
                                 Text(r.model),
                                 Text(r.serial),
                                 Text(r.certificate),
                                 Text(r.dueOn),
                                 Text(record::Decimal(r.uncertaintyPpm, 3)),
                                 Text(record::StatusName(record::StatusOf(r, today)))};
        // The 8 must agree with the cells above, the table's column count and its header labels.
        for (int c = 0; c < 8; ++c)
            Table->setItem(i, c, Item(cells[c]));
    }
    QStringList problems;
    for (const std::string &p : contents.problems)
        problems << Text(p);
    // With no problems this sets an empty text, which also clears an older message.
    Message->setText(problems.join(QLatin1Char('\n')));
}

// Finds the entry by the asset number shown in the row, not by the row's index, so it does not
// depend on table and list sharing an order. The search does not stop at a match: of entries with
// equal numbers, the last fills the form.
void TReferencesDialog::Fill(int row)
{
    // The table reports row -1 when no cell is current; the form then keeps its contents.
    if (row < 0 || row >= int(assets.size()))
        return;
    const QString asset = Table->item(row, 0)->text();
    for (const record::Reference &r : assets) {
        if (Text(r.asset) != asset)
            continue;
        Asset->setText(Text(r.asset));
        Make->setText(Text(r.make));
        Model->setText(Text(r.model));
        Serial->setText(Text(r.serial));
        Firmware->setText(Text(r.firmware));
        Certificate->setText(Text(r.certificate));
        CalibratedOn->setText(Text(r.calibratedOn));
        DueOn->setText(Text(r.dueOn));
        Uncertainty->setText(Text(record::Decimal(r.uncertaintyPpm, 3)));
        Notes->setText(Text(r.notes));
    }
}

// Save and Retire both add the form as it stands, unsaved edits included, and differ only in the
// retired flag; nothing is deleted here.
void TReferencesDialog::Store(bool retire)
{
    record::Reference r;
    r.asset = Asset->text().trimmed().toStdString();
    r.make = Make->text().trimmed().toStdString();
    r.model = Model->text().trimmed().toStdString();
    r.serial = Serial->text().trimmed().toStdString();
    r.firmware = Firmware->text().trimmed().toStdString();
    r.certificate = Certificate->text().trimmed().toStdString();
    r.calibratedOn = CalibratedOn->text().trimmed().toStdString();
    r.dueOn = DueOn->text().trimmed().toStdString();
    bool ok = false;
    const double u = Uncertainty->text().trimmed().toDouble(&ok);
    r.uncertaintyPpm = ok ? u : NAN;
    r.notes = Notes->text().toStdString();
    r.retired = retire;
    r.enteredBy = Operator.toStdString();
    const QDateTime now = QDateTime::currentDateTime();
    // A plain local time prints without its zone; fixing the offset first gives a form such as
    // 2024-05-01T10:00:00+02:00.
    r.enteredAt = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString();
    std::string why;
    // On refusal the form is left untouched, so the entry can be corrected and saved again.
    if (!store.Add(r, why)) {
        Message->setText(QStringLiteral("Not saved: ") + Text(why));
        return;
    }
    Reload();
    // Set after Reload, which writes the same label and would wipe the confirmation.
    Message->setText((retire ? QStringLiteral("Retired ") : QStringLiteral("Saved ")) + Text(r.asset));
}

TDueDialog::TDueDialog(const std::vector<record::Due> &dues, std::function<void(const QString &)> openHistory,
                       QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Radios due"));
    auto *layout = new QVBoxLayout(this);
    Table = new QTableWidget(int(dues.size()), 6, this);
    Table->setObjectName(QStringLiteral("RadiosDue"));
    Table->setHorizontalHeaderLabels({QStringLiteral("Radio ID"), QStringLiteral("Last calibrated"),
                                      QStringLiteral("Due"), QStringLiteral("Drift per year"),
                                      QStringLiteral("Interval"), QStringLiteral("Recommended")});
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The number items below keep their editable flag, unlike those from Item, so editing is
    // switched off for the whole table.
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < int(dues.size()); ++i) {
        const record::Due &d = dues[std::size_t(i)];
        Table->setItem(i, 0, Item(Text(d.radioId)));
        Table->setItem(i, 1, Item(Text(d.lastCalibrated)));
        // This column sorts as text, so a due date starting with a digit comes ahead of the "no
        // passed calibration" rows.
        Table->setItem(i, 2, Item(Text(d.due.value_or("no passed calibration"))));
        auto *drift = new TNumberItem(d.driftPpmPerYear
                                          ? Text(record::SignedDecimal(*d.driftPpmPerYear, 3)) + QStringLiteral(" ppm")
                                          : QStringLiteral("-"));
        // Sorts by size regardless of sign: -2.5 ranks above +1.0. An unknown drift gets -1, below
        // even a drift of 0.
        drift->setData(Qt::UserRole, d.driftPpmPerYear ? std::fabs(*d.driftPpmPerYear) : -1.0);
        Table->setItem(i, 3, drift);
        auto *interval = new TNumberItem(QStringLiteral("%1 months").arg(d.intervalMonths));
        interval->setData(Qt::UserRole, d.intervalMonths);
        Table->setItem(i, 4, interval);
        auto *recommended = new TNumberItem(Text(record::RecommendedText(d)));
        // Without a recommendation the row sorts as 0 months, below any positive one.
        recommended->setData(Qt::UserRole, d.recommendedMonths.value_or(0));
        Table->setItem(i, 5, recommended);
    }
    // Switched on only after filling, since row i must stay in place until all its cells are set.
    Table->setSortingEnabled(true);
    Table->sortItems(2);
    Table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(Table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Reads the ID from the table because, once sorted, the row number no longer matches the
    // position in dues. The callback is captured by copy, as it is needed after the constructor
    // returns.
    connect(Table, &QTableWidget::cellActivated, this, [this, openHistory](int row) {
        if (openHistory && Table->item(row, 0))
            openHistory(Table->item(row, 0)->text());
    });
    resize(720, 400);
}

void ShowReferenceInstruments(QWidget *parent, const QString &folder, std::function<QString()> counterIdentity,
                              const QString &operatorName)
{
    // Declared before the dialog so that it outlives it; the dialog loads from and adds to this
    // store while open.
    TReferenceFile store(folder);
    TReferencesDialog dialog(store, std::move(counterIdentity), parent);
    // Must be set before exec, as each saved entry takes its enteredBy from it.
    dialog.Operator = operatorName;
    dialog.exec();
}

void ShowRadiosDue(QWidget *parent, const TRecordKeeper &keeper, std::function<void(const QString &)> openHistory)
{
    TDueDialog dialog(RadiosDue(keeper, LoadPolicy()), std::move(openHistory), parent);
    dialog.exec();
}

// Returns false after showing the refusal, with the recording unchanged; on true the recording
// carries the warnings and any reference found.
bool ShopAllowsCalibration(TRecording &recording, TCounter *counter, const QString &folder)
{
    TPolicy policy = LoadPolicy();
    // Drops the radio ID requirement from this local copy only, so the check below does not apply
    // it when AskRadioId is set.
    if (recording.AskRadioId)
        policy.RequireRadioId.reset();
    QString identity = counter ? counter->Identity() : QString();
    // The counter is asked only if it is connected, has no identity yet, no reference was named,
    // and there is a policy or a register file to hold the answer against.
    if (identity.isEmpty() && counter && counter->Connected() && recording.NamedReference.isEmpty()
        && (policy.Present || QFileInfo::exists(TReferenceFile(folder).Path())))
        identity = counter->AskIdentity(nullptr);
    const TShopGate gate = CheckShop(policy, folder, recording.RadioId, identity, recording.NamedReference);
    if (!gate.Refusal.isEmpty()) {
        TDialogs::ShowMessage(gate.Refusal);
        return false;
    }
    // Warnings do not stop the calibration; they go along with the recording.
    recording.ShopWarnings = gate.Warnings;
    recording.ReferenceAsset = gate.Reference ? Text(gate.Reference->asset) : QString();
    recording.ReferenceCertificate = gate.Reference ? Text(gate.Reference->certificate) : QString();
    if (gate.Reference) {
        recording.ReferenceDue = Text(gate.Reference->dueOn);
        recording.ReferenceUncertaintyPpm = gate.Reference->uncertaintyPpm;
        recording.ReferenceUncertaintySet = true;
    }
    return true;
}
