/*
 * Builds the form for the record settings and turns what it holds back into a TRecordSettings. The
 * constructor copies the settings and the shop's policy, then BuildChoices() and BuildFields()
 * make the widgets with the bench's own values, and ShowPolicy() lays the policy's values over
 * them. That order matters, because ShowPolicy() and the layout use widgets that must already
 * exist. Settings() reads the widgets, but takes the bench's value from the copy in original where
 * the policy had put its own on show. Nothing is applied or saved here; the caller does both after
 * exec().
 */
#include "console/RecordsDialog.h"

#include "console/ShopDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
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
    form->addRow(QStringLiteral("Record folder"), Folder);
    form->addRow(QStringLiteral("Shop"), Shop);
    form->addRow(QStringLiteral("Operator"), Operator);
    form->addRow(QStringLiteral("Reference asset"), ReferenceAsset);
    form->addRow(QStringLiteral("Reference due"), ReferenceDue);
    form->addRow(QStringLiteral("Reference uncertainty"), ReferenceUncertainty);
    form->addRow(QStringLiteral("Crystal move limit"), MoveLimit);
    form->addRow(QStringLiteral("Decision rule"), DecisionRule);
    ShowPolicy();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK and Cancel both only close the dialog. The caller tells them apart by the result of
    // exec() and calls Settings() when it was accepted.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(AskRadioId);
    layout->addWidget(Keep);
    layout->addWidget(AskCheckReading);
    // The form was made without a parent; adding it here hands it to the dialog's layout, which
    // owns it from then on.
    layout->addLayout(form);
    layout->addWidget(buttons);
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
    // Each item carries its enum value as data. The choice is set with findData() and read back
    // through currentData(), so the order of the items and their wording can change without
    // altering what a choice means.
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
    Shop = edit("Shop", original.Shop);
    Operator = edit("Operator", original.Operator);
    ReferenceDue = edit("ReferenceDue", original.ReferenceDue);
    ReferenceDue->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    ReferenceAsset = edit("ReferenceAsset", original.ReferenceAsset);
    ReferenceAsset->setPlaceholderText(QStringLiteral("the counter's, found by its identity"));
    ReferenceAsset->setToolTip(QStringLiteral("The asset number of the reference in the shop's register, for "
                                              "calibrations typed from a counter the program does not read"));
    // The order inside matters. A fresh spin box has two decimals and a top of 99.99, and it
    // rounds and clamps what it is given: a value of 250 set before the range would come out as
    // 99.99, and a limit of 0.001 set before the decimals would be rounded to 0.
    const auto number = [this](const char *name, double value, double top, const QString &suffix) {
        auto *box = new QDoubleSpinBox(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setDecimals(3);
        box->setRange(0, top);
        box->setValue(value);
        box->setSuffix(suffix);
        return box;
    };
    ReferenceUncertainty
        = number("ReferenceUncertainty", original.ReferenceUncertaintyPpm, 1000, QStringLiteral(" ppm"));
    // An uncertainty of 0 would claim a perfect reference.
    ReferenceUncertainty->setMinimum(0.001);
    ReferenceUncertainty->setToolTip(QStringLiteral("The reference's expanded uncertainty (k = 2): about 1 ppm for "
                                                    "a counter's own timebase within a year of its calibration"));
    MoveLimit = number("MoveLimit", original.MoveLimitPpmPerYear, 10000, QStringLiteral(" ppm/year"));
    // The limit follows the same floor as the uncertainty: a stored 0 is raised to 0.001 as soon
    // as the minimum is set, and Settings() then returns 0.001.
    MoveLimit->setMinimum(0.001);
}

void RecordsDialog::ShowPolicy()
{
    MarkSetByTheShop(Keep, policy.KeepRecord.has_value());
    Keep->setChecked(policy.KeepRecord.value_or(original.Keep));
    // Only a policy that says true fixes this box. With false or nothing in the policy, the
    // bench's own choice is shown and stays open to change.
    MarkSetByTheShop(AskRadioId, policy.RequireRadioId.value_or(false));
    AskRadioId->setChecked(original.AskRadioId || policy.RequireRadioId.value_or(false));
    MarkSetByTheShop(Folder, policy.RecordFolder.has_value());
    Folder->setText(policy.RecordFolder.value_or(original.Folder));
    if (const std::optional<record::DecisionRule> fixed
        = policy.DecisionRule ? record::DecisionRuleNamed(policy.DecisionRule->toStdString()) : std::nullopt) {
        MarkSetByTheShop(DecisionRule, true);
        DecisionRule->setCurrentIndex(DecisionRule->findData(int(*fixed)));
    }
}

// Text fields are trimmed, so a folder of nothing but spaces comes back empty, the same as one
// left blank.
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
    settings.MoveLimitPpmPerYear = MoveLimit->value();
    settings.AskCheckReading = AskCheckReading->isChecked();
    settings.DecisionRule = record::DecisionRule(DecisionRule->currentData().toInt());
    // The bench's own choice stays remembered under what the shop fixes.
    if (policy.KeepRecord)
        settings.Keep = original.Keep;
    // The test is on the value here, not on presence as for the other policy entries, to match
    // ShowPolicy(): a policy holding false left the box to the operator, so what was ticked must
    // be kept.
    if (policy.RequireRadioId.value_or(false))
        settings.AskRadioId = original.AskRadioId;
    if (policy.RecordFolder)
        settings.Folder = original.Folder;
    if (policy.DecisionRule)
        settings.DecisionRule = original.DecisionRule;
    return settings;
}
