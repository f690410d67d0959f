// The shop's policy in the window: what it fixes greyed in "Records...",
// the bench's own choice remembered beneath it, and a calibration the policy
// refuses stopped before the radio hears anything.

#include "EmulatorBench.h"
#include "ScopedFolders.h"

#include "console/SI57xCom.h"
#include "record/Keeper.h"
#include "record/ReferenceFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Puts a policy file in force for one scope through the environment variable. The tests create it
// before the bench, so the window starts with the policy in place, and the reverse order of
// destruction keeps it set until the bench is gone.
struct TScopedPolicy
{
    TScopedPolicy(const QString &path, const QByteArray &ini)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(ini);
        // The file object is local, so its content is flushed and closed when the constructor
        // returns, before a bench created afterwards can look for it.
        qputenv("SI571SETUP_POLICY", path.toLocal8Bit());
    }
    // The variable belongs to the whole process: left set, it would carry this test's policy into
    // the next one.
    ~TScopedPolicy() { qunsetenv("SI571SETUP_POLICY"); }
};

} // namespace

class TestShopWindow : public QObject
{
    Q_OBJECT

private slots:
    void recordsUnderThePolicy()
    {
        // Declared first and so destroyed last: the policy file and the record folders live inside
        // it for as long as the bench runs.
        QTemporaryDir here;
        const ScopedCurrentDir current(here.path());
        const ScopedHome home(here.path());
        const QString shared = here.filePath(QStringLiteral("shared"));
        // The policy fixes two settings, keeping records and their folder, and says nothing of the
        // radio's ID. That is why AskRadioId is expected to stay enabled below.
        TScopedPolicy policy(here.filePath(QStringLiteral("policy.conf")),
                             "[policy]\nkeepRecord=true\nrecordFolder=" + shared.toUtf8() + "\n");
        EmulatorBench bench;
        QVERIFY(bench.started);
        QVERIFY(bench.activated);
        TComU *w = bench.Window();
        // The bench's own choice contradicts the policy on both points, so the checks on
        // RecordKeeper can only pass if the policy wins.
        TRecordSettings mine;
        mine.Keep = false;
        mine.Folder = here.filePath(QStringLiteral("mine"));
        // Saving stores the bench's choice for the comparison at the end, while applying hands it
        // to the running window.
        SaveRecordSettings(mine);
        w->ApplyRecordSettings(mine);
        QVERIFY(w->RecordKeeper.Enabled);
        QCOMPARE(w->RecordKeeper.RecordFolder, shared);

        QString seen;
        // RecordsClick does not return until its modal dialog closes, so the inspection is
        // scheduled beforehand and runs from the dialog's own event loop.
        QTimer::singleShot(50, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QCheckBox *keep = dialog ? dialog->findChild<QCheckBox *>(QStringLiteral("Keep")) : nullptr;
            QCheckBox *ask = dialog ? dialog->findChild<QCheckBox *>(QStringLiteral("AskRadioId")) : nullptr;
            auto *folder = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("Folder")) : nullptr;
            // With a control missing the dialog is still closed, so that RecordsClick returns. The
            // string seen then stays empty and the comparison after it reports the failure.
            if (!keep || !ask || !folder)
                return dialog ? dialog->reject() : void();
            // Six findings go into one string, so a failure shows them side by side. A folder
            // other than the shared one appears with its real path.
            seen = QStringLiteral("%1|%2|%3|%4|%5|%6")
                       .arg(keep->text())
                       .arg(keep->isEnabled() ? "enabled" : "greyed")
                       .arg(keep->isChecked() ? "ticked" : "not ticked")
                       .arg(folder->isEnabled() ? "enabled" : "greyed")
                       .arg(folder->text() == shared ? "shared" : folder->text())
                       .arg(ask->isEnabled() ? "ask enabled" : "ask greyed");
            // Accepting is the hard case: the dialog shows the policy's values at that moment, and
            // they must not be stored over the bench's own.
            dialog->accept();
        });
        w->RecordsClick();
        QCOMPARE(seen,
                 QStringLiteral("Keep the calibration log and the reports (set by the shop)|greyed|ticked|"
                                "greyed|shared|ask enabled"));
        QVERIFY(w->RecordKeeper.Enabled);
        QCOMPARE(w->RecordKeeper.RecordFolder, shared);
        // What the bench chose itself is still its own when the policy goes.
        const TRecordSettings remembered = LoadRecordSettings();
        // Keep was ticked and the folder was the shared one when the dialog was accepted, yet the
        // stored settings still read false and the bench's own folder.
        QVERIFY(!remembered.Keep);
        QCOMPARE(remembered.Folder, mine.Folder);
    }

    void calibrationRefusedBeforeAnythingIsSent()
    {
        QTemporaryDir here;
        const ScopedCurrentDir current(here.path());
        const ScopedHome home(here.path());
        TScopedPolicy policy(here.filePath(QStringLiteral("policy.conf")),
                             "[policy]\nrequireRegisteredReference=true\n");
        EmulatorBench bench;
        QVERIFY(bench.started);
        QVERIFY(bench.activated);
        bench.Press(bench.Window()->Button3);
        // The message names the policy file with the platform's separators, hence the conversion
        // of the expected path.
        QCOMPARE(bench.Messages(),
                 QStringList{QStringLiteral("The shop's policy requires a reference from the register: no counter "
                                            "identified, no reference named (")
                             + QDir::toNativeSeparators(here.filePath(QStringLiteral("policy.conf")))
                             + QStringLiteral(")")});
        // The emulator's end has received no byte at all, which shows that the refusal came ahead
        // of the first command.
        QVERIFY(bench.Line().Received().empty());
    }

    // A typed calibration names its reference in "Records...": the register's
    // asset by that number, refused by the policy when it is not there.
    void referenceNamedByHand_data()
    {
        // The three rows run against the same register, which holds R-NEW alone. Only the name
        // typed by hand differs: one that is there, one that is not, and none.
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("refusal"); // empty: the calibration goes on
        QTest::newRow("registered") << "R-NEW" << "";
        QTest::newRow("not registered") << "R-9" << "asset R-9 is not in it";
        QTest::newRow("none named") << "" << "no counter identified, no reference named";
    }
    void referenceNamedByHand()
    {
        QFETCH(QString, named);
        QFETCH(QString, refusal);
        QTemporaryDir here;
        const ScopedCurrentDir current(here.path());
        const ScopedHome home(here.path());
        TScopedPolicy policy(here.filePath(QStringLiteral("policy.conf")),
                             "[policy]\nrequireRegisteredReference=true\n");
        record::Reference reference;
        reference.asset = "R-NEW";
        reference.make = "SIMCO";
        reference.model = "FC-1";
        reference.serial = "SN2";
        reference.certificate = "C-1";
        reference.dueOn = "2030-01-01";
        reference.uncertaintyPpm = 0.1;
        std::string why;
        // The register is written before the bench starts, into the same folder the settings name
        // further down. With a different folder there the window would not find R-NEW.
        QVERIFY2(TReferenceFile(here.path()).Add(reference, why), why.c_str());
        EmulatorBench bench;
        QVERIFY(bench.started);
        QVERIFY(bench.activated);
        TRecordSettings settings;
        settings.Folder = here.path();
        settings.ReferenceAsset = named;
        bench.Window()->ApplyRecordSettings(settings);
        // The operator's replies are queued before the button is pressed, because the prompts come
        // up while the press is being handled. Going on takes one cancelled entry for each of the
        // two sets; a refusal takes one message to acknowledge.
        if (refusal.isEmpty())
            bench.op.CancelInput().CancelInput(); // both sets skipped: only their nominal strings go out
        else
            bench.op.Acknowledge();
        bench.Press(bench.Window()->Button3);
        QVERIFY2(bench.op.Done() && bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        if (refusal.isEmpty()) {
            QVERIFY(bench.Messages().isEmpty());
            // The settings carried only the asset number, so the due date in Recording must have
            // come from the register's entry.
            QCOMPARE(bench.Window()->Recording.ReferenceAsset, QStringLiteral("R-NEW"));
            QCOMPARE(bench.Window()->Recording.ReferenceDue, QStringLiteral("2030-01-01"));
            // The bytes reach the emulator some time after the press, so this waits up to 5
            // seconds for the first of them.
            QVERIFY(PumpUntil([&] { return !bench.Line().Received().empty(); }, 5000));
        } else {
            QCOMPARE(bench.Messages().size(), 1);
            QVERIFY2(bench.Messages().front().contains(refusal), qPrintable(bench.Messages().front()));
            QVERIFY(bench.Line().Received().empty());
        }
    }

    // The policy makes the window ask for the radio's ID; no answer stops
    // the calibration there, with nothing sent.
    void radioIdRequiredBeforeAnythingIsSent()
    {
        QTemporaryDir here;
        const ScopedCurrentDir current(here.path());
        const ScopedHome home(here.path());
        TScopedPolicy policy(here.filePath(QStringLiteral("policy.conf")), "[policy]\nrequireRadioId=true\n");
        EmulatorBench bench;
        QVERIFY(bench.started);
        QVERIFY(bench.activated);
        bench.Window()->ApplyRecordSettings({});
        // The empty text answers the question for the ID, and the acknowledgement closes the
        // refusal that follows it.
        bench.op.Enter(QString()).Acknowledge();
        bench.Press(bench.Window()->Button3);
        QVERIFY2(bench.op.Done() && bench.op.Unexpected.isEmpty(), qPrintable(bench.op.Unexpected.join('|')));
        QCOMPARE(bench.Messages(), QStringList{QStringLiteral("The shop's policy requires a radio ID")});
        QVERIFY(bench.Line().Received().empty());
    }
};

QTEST_MAIN(TestShopWindow)
#include "tst_shopwindow.moc"
