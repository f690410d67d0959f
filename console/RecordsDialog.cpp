#include "console/RecordsDialog.h"

#include "console/ShopDialogs.h"
#include "procedures/RecordChecks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

RecordsDialog::RecordsDialog(const TRecordSettings &settings, const TPolicy &shopPolicy, QWidget *parent)
    : QDialog(parent)
    , original(settings)
    , policy(shopPolicy)
{
    setObjectName(QStringLiteral("Records"));
    setWindowTitle(QStringLiteral("Records"));
    BuildChoices();
    BuildFields();
    auto *form = new QFormLayout;
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(Folder, 1);
    folderRow->addWidget(FolderBrowse);
    form->addRow(QStringLiteral("Record folder"), folderRow);
    form->addRow(QStringLiteral("Shop"), Shop);
    form->addRow(QStringLiteral("Operator"), Operator);
    form->addRow(QStringLiteral("Reference asset"), ReferenceAsset);
    form->addRow(QStringLiteral("Reference due"), ReferenceDue);
    form->addRow(QStringLiteral("Reference uncertainty"), ReferenceUncertainty);
    form->addRow(QStringLiteral("Crystal move limit"), MoveLimit);
    form->addRow(QStringLiteral("Decision rule"), DecisionRule);
    ShowPolicy();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { AcceptIfValid(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(AskRadioId);
    layout->addWidget(Keep);
    layout->addWidget(AskCheckReading);
    layout->addLayout(form);
    Refusal = new QLabel(this);
    Refusal->setObjectName(QStringLiteral("Refusal"));
    Refusal->setWordWrap(true);
    Refusal->setVisible(false);
    layout->addWidget(Refusal);
    layout->addWidget(buttons);
}

void RecordsDialog::AcceptIfValid()
{
    const QString due = ReferenceDueFault(ReferenceDue->text());
    const QString uncertainty = ReferenceUncertaintyFault(ReferenceUncertainty->value());
    const auto mark = [](QWidget *field, bool refused) {
        field->setProperty("refused", refused);
        field->setStyleSheet(refused ? QStringLiteral("border: 2px solid red;") : QString());
    };
    mark(ReferenceDue, !due.isEmpty());
    mark(ReferenceUncertainty, !uncertainty.isEmpty());
    const QString why = !due.isEmpty() ? due : uncertainty;
    Refusal->setText(why);
    Refusal->setVisible(!why.isEmpty());
    if (!why.isEmpty()) {
        (!due.isEmpty() ? static_cast<QWidget *>(ReferenceDue) : ReferenceUncertainty)->setFocus();
        return;
    }
    accept();
}

void RecordsDialog::BuildChoices()
{
    const auto check = [this](const char *name, const QString &text, bool on) {
        auto *box = new QCheckBox(text, this);
        box->setObjectName(QString::fromLatin1(name));
        box->setChecked(on);
        return box;
    };
    AskRadioId = check("AskRadioId", QStringLiteral("Ask for the radio's ID before a calibration"), original.AskRadioId);
    Keep = check("Keep", QStringLiteral("Keep the calibration log and the reports"), original.Keep);
    Keep->setToolTip(QStringLiteral("calibrations.csv and a PDF report of each calibration write, in the work folder"));
    AskCheckReading = check("AskCheckReading", QStringLiteral("Ask for the check reading"), original.AskCheckReading);
    AskCheckReading->setToolTip(QStringLiteral("Without a counter: the frequency read after each correction, the "
                                               "set as left, which the verdict needs"));
    DecisionRule = new QComboBox(this);
    DecisionRule->setObjectName(QStringLiteral("DecisionRule"));
    for (const record::DecisionRule r : {record::DecisionRule::Simple, record::DecisionRule::GuardBand})
        DecisionRule->addItem(QString::fromStdString(record::DecisionRuleName(r)), int(r));
    DecisionRule->setCurrentIndex(DecisionRule->findData(int(original.DecisionRule)));
    DecisionRule->setToolTip(QStringLiteral("simple: PASS within the tolerance; guard band: PASS only when the "
                                            "uncertainty too lies within it"));
}

void RecordsDialog::BuildFields()
{
    const auto edit = [this](const char *name, const QString &text) {
        auto *line = new QLineEdit(text, this);
        line->setObjectName(QString::fromLatin1(name));
        return line;
    };
    Folder = edit("Folder", original.Folder);
    Folder->setPlaceholderText(QStringLiteral("the work folder"));
    Folder->setToolTip(QStringLiteral("One folder for several benches keeps one log for all of them"));
    FolderBrowse = new QPushButton(QStringLiteral("Browse..."), this);
    FolderBrowse->setObjectName(QStringLiteral("FolderBrowse"));
    FolderBrowse->setAutoDefault(false);
    connect(FolderBrowse, &QPushButton::clicked, this, [this] { BrowseFolder(); });
    Shop = edit("Shop", original.Shop);
    Operator = edit("Operator", original.Operator);
    ReferenceDue = edit("ReferenceDue", original.ReferenceDue);
    ReferenceDue->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    ReferenceAsset = edit("ReferenceAsset", original.ReferenceAsset);
    ReferenceAsset->setPlaceholderText(QStringLiteral("the counter's, found by its identity"));
    ReferenceAsset->setToolTip(QStringLiteral("The asset number of the reference in the shop's register, for "
                                              "calibrations typed from a counter the program does not read"));
    const auto number = [this](const char *name, double value, double top, const QString &suffix) {
        auto *box = new QDoubleSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setDecimals(3);
        box->setRange(0, top);
        box->setValue(value);
        box->setSuffix(suffix);
        return box;
    };
    // 0 is shown as it is and refused on OK: it would claim a perfect reference.
    ReferenceUncertainty = number("ReferenceUncertainty", original.ReferenceUncertaintyPpm,
                                  MaxReferenceUncertaintyPpm, QStringLiteral(" ppm"));
    ReferenceUncertainty->setToolTip(QStringLiteral("The reference's expanded uncertainty (k = 2): about 1 ppm for "
                                                    "a counter's own timebase within a year of its calibration"));
    MoveLimit = number("MoveLimit", original.MoveLimitPpmPerYear, 10000, QStringLiteral(" ppm/year"));
    MoveLimit->setMinimum(0.001);
}

void RecordsDialog::ShowPolicy()
{
    MarkSetByTheShop(Keep, policy.KeepRecord.has_value());
    Keep->setChecked(policy.KeepRecord.value_or(original.Keep));
    MarkSetByTheShop(AskRadioId, policy.RequireRadioId.value_or(false));
    AskRadioId->setChecked(original.AskRadioId || policy.RequireRadioId.value_or(false));
    MarkSetByTheShop(Folder, policy.RecordFolder.has_value());
    FolderBrowse->setEnabled(!policy.RecordFolder.has_value());
    Folder->setText(policy.RecordFolder.value_or(original.Folder));
    if (const std::optional<record::DecisionRule> fixed
        = policy.DecisionRule ? record::DecisionRuleNamed(policy.DecisionRule->toStdString()) : std::nullopt) {
        MarkSetByTheShop(DecisionRule, true);
        DecisionRule->setCurrentIndex(DecisionRule->findData(int(*fixed)));
    }
}

void RecordsDialog::BrowseFolder()
{
    QFileDialog dialog(this, QStringLiteral("Record folder"), Folder->text().trimmed());
    dialog.setObjectName(QStringLiteral("BrowseDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        Folder->setText(QDir::toNativeSeparators(dialog.selectedFiles().first()));
}

TRecordSettings RecordsDialog::Settings() const
{
    TRecordSettings settings;
    settings.AskRadioId = AskRadioId->isChecked();
    settings.Keep = Keep->isChecked();
    settings.Folder = Folder->text().trimmed();
    settings.Shop = Shop->text().trimmed();
    settings.Operator = Operator->text().trimmed();
    settings.ReferenceDue = ReferenceDue->text().trimmed();
    settings.ReferenceAsset = ReferenceAsset->text().trimmed();
    settings.ReferenceUncertaintyPpm = ReferenceUncertainty->value();
    settings.ReferenceUncertaintySet
        = original.ReferenceUncertaintySet || ReferenceUncertainty->value() != original.ReferenceUncertaintyPpm;
    settings.MoveLimitPpmPerYear = MoveLimit->value();
    settings.AskCheckReading = AskCheckReading->isChecked();
    settings.DecisionRule = record::DecisionRule(DecisionRule->currentData().toInt());
    // The bench's own choice stays remembered under what the shop fixes.
    if (policy.KeepRecord)
        settings.Keep = original.Keep;
    if (policy.RequireRadioId.value_or(false))
        settings.AskRadioId = original.AskRadioId;
    if (policy.RecordFolder)
        settings.Folder = original.Folder;
    if (policy.DecisionRule)
        settings.DecisionRule = original.DecisionRule;
    return settings;
}
