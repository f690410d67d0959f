// The shop's dialogs on a register in a temporary folder: an asset added,
// edited and retired through the form, the counter's identity taken, bad
// input refused in the dialog; the radios due sorted, a row opening its history.

#include "console/ShopDialogs.h"
#include "record/ReferenceFile.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

// Each private slot runs as a test of its own and builds its own data and widgets, so the slots
// depend on no order between them.
class TestShopDialogs : public QObject
{
    Q_OBJECT

private slots:
    // One asset goes through its whole life in a single dialog, so each block starts from the form
    // and the table the block before it left behind.
    void addEditRetire()
    {
        QTemporaryDir dir;
        TReferenceFile store(dir.path());
        QString identity;
        // The lambda holds the string by reference: assigning to identity later changes what the
        // next click on TakeFromCounter gets, without building the dialog again. The first click
        // still finds it empty.
        TReferencesDialog dialog(store, [&identity] { return identity; });
        dialog.TakeFromCounter->click();
        QCOMPARE(dialog.Message->text(), QStringLiteral("The counter gave no identity."));
        identity = QStringLiteral("SIMCO,FC-1,SN04217,1.2.3");
        dialog.TakeFromCounter->click();
        QCOMPARE(dialog.Make->text() + '|' + dialog.Model->text() + '|' + dialog.Serial->text() + '|'
                     + dialog.Firmware->text(),
                 QStringLiteral("SIMCO|FC-1|SN04217|1.2.3"));
        dialog.Asset->setText(QStringLiteral("R-17"));
        dialog.Certificate->setText(QStringLiteral("C-1"));
        // The uncertainty entered with this date is acceptable, so the refusal can only come from
        // the date. The row count then shows that a refused save leaves the table empty.
        dialog.DueOn->setText(QStringLiteral("next year"));
        dialog.Uncertainty->setText(QStringLiteral("0.05"));
        dialog.Save->click();
        QVERIFY2(dialog.Message->text().startsWith(QStringLiteral("Not saved: due on is not a date")),
                 qPrintable(dialog.Message->text()));
        QCOMPARE(dialog.Table->rowCount(), 0);
        // The date is mended and the uncertainty spoiled in the same step, so this refusal belongs
        // to the zero alone: the value must lie above 0.
        dialog.DueOn->setText(QStringLiteral("2030-01-01"));
        dialog.Uncertainty->setText(QStringLiteral("0"));
        dialog.Save->click();
        QVERIFY(dialog.Message->text().contains(QStringLiteral("above 0 ppm")));
        dialog.Uncertainty->setText(QStringLiteral("0.05"));
        dialog.Save->click();
        QCOMPARE(dialog.Message->text(), QStringLiteral("Saved R-17"));
        QCOMPARE(dialog.Table->rowCount(), 1);
        QCOMPARE(dialog.Table->item(0, 7)->text(), QStringLiteral("valid"));

        // Edit: the row fills the form; a new certificate is a new row of the same asset.
        dialog.Asset->clear();
        // The asset field was cleared just before, so finding R-17 in it proves that selecting the
        // row filled the form.
        dialog.Table->setCurrentCell(0, 0);
        QCOMPARE(dialog.Asset->text(), QStringLiteral("R-17"));
        dialog.Certificate->setText(QStringLiteral("C-2"));
        // A date in the past turns the status to overdue. The table still has one row, now with
        // C-2 in column 4, because it shows an asset once, in its latest state.
        dialog.DueOn->setText(QStringLiteral("2020-01-01"));
        dialog.Save->click();
        QCOMPARE(dialog.Table->rowCount(), 1);
        QCOMPARE(dialog.Table->item(0, 4)->text(), QStringLiteral("C-2"));
        QCOMPARE(dialog.Table->item(0, 7)->text(), QStringLiteral("overdue"));
        dialog.Table->setCurrentCell(0, 0);
        dialog.Retire->click();
        QCOMPARE(dialog.Table->item(0, 7)->text(), QStringLiteral("retired"));
        // Every step a row of its own: nothing rewritten.
        QFile file(store.Path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Three steps reached the file: the first save, the new certificate and the retirement.
        // Four line ends therefore mean one line besides those three, and that the two refused
        // saves wrote nothing.
        QCOMPARE(file.readAll().count("\r\n"), 4);
        // A retired counter matches nothing any more.
        QVERIFY(!record::Match(store.Load().assets, record::ParseIdentity(identity.toStdString())));
    }

    void radiosDueSortAndOpen()
    {
        // The radios are neither in date order nor in name order, so the table has to sort them
        // itself. C is given no drift, to show where such a row lands.
        std::vector<record::Due> dues(3);
        dues[0].radioId = "B";
        dues[0].due = "2027-03-01";
        dues[0].driftPpmPerYear = -4.0;
        dues[1].radioId = "A";
        dues[1].due = "2026-01-01";
        dues[1].driftPpmPerYear = 0.5;
        dues[2].radioId = "C";
        dues[2].due = "2026-06-01";
        QStringList opened;
        // Opened ids are collected in a list, so the comparison at the end also catches a second
        // call.
        TDueDialog dialog(dues, [&opened](const QString &id) { opened << id; });
        const auto column = [&dialog](int c) {
            QStringList ids;
            for (int r = 0; r < dialog.Table->rowCount(); ++r)
                ids << dialog.Table->item(r, c)->text();
            return ids;
        };
        // Soonest due first.
        QCOMPARE(column(0), (QStringList{"A", "C", "B"}));
        // Descending order goes by the size of the drift, not its sign: 4.0 for B comes before 0.5
        // for A, and C without a drift comes last. A plain signed sort would put A before B.
        dialog.Table->sortItems(3, Qt::DescendingOrder);
        QCOMPARE(column(0), (QStringList{"B", "A", "C"}));
        QCOMPARE(dialog.Table->item(0, 3)->text(), QStringLiteral("-4.000 ppm"));
        // Row 1 held C while the dates ruled and holds A after the sort, so the id must follow the
        // rows as now shown. The activated cell is in column 2, not the id's column 0.
        emit dialog.Table->cellActivated(1, 2);
        QCOMPARE(opened, QStringList{"A"});
    }

    void setByTheShop()
    {
        QCheckBox keep(QStringLiteral("Keep the calibration log and the reports"));
        MarkSetByTheShop(&keep, true);
        QVERIFY(!keep.isEnabled());
        QCOMPARE(keep.text(), QStringLiteral("Keep the calibration log and the reports (set by the shop)"));
        // Marking a second time must not add the suffix again, and the one unmarking below must
        // bring back the plain text.
        MarkSetByTheShop(&keep, true);
        QCOMPARE(keep.text(), QStringLiteral("Keep the calibration log and the reports (set by the shop)"));
        MarkSetByTheShop(&keep, false);
        QVERIFY(keep.isEnabled());
        QCOMPARE(keep.text(), QStringLiteral("Keep the calibration log and the reports"));
        QLineEdit folder;
        // A line edit has no label of its own to extend, so its mark goes into the tool tip.
        MarkSetByTheShop(&folder, true);
        QVERIFY(!folder.isEnabled());
        QCOMPARE(folder.toolTip(), QStringLiteral("set by the shop"));
    }
};

// Widgets need an application object, which QTEST_MAIN creates before the tests run.
QTEST_MAIN(TestShopDialogs)
#include "tst_shopdialogs.moc"
