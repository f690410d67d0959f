/*
 * Stands in for the person at the program: it finds each dialog that comes up, records what it
 * shows and answers it from a queue of scripted steps. A 5 ms timer runs Poll(), which works even
 * while a modal dialog blocks the test, since the dialog's own event loop serves the timer. Poll()
 * describes the dialog in a Seen record and schedules Answer(), which takes the front step if its
 * kind fits. What does not fit the script goes to Unexpected for the test to check. Steps are used
 * strictly in the order they were queued.
 */
#include "ScriptedOperator.h"

#include "console/LiveEntry.h"
#include "console/Trend.h"
#include "link/GetCPort.h"
#include "platform/Application.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

const char *KindName(ScriptedOperator::Kind kind)
{
    switch (kind) {
    case ScriptedOperator::Chooser: return "chooser";
    case ScriptedOperator::Message: return "message";
    case ScriptedOperator::Input: return "input";
    case ScriptedOperator::Question: return "question";
    case ScriptedOperator::File: return "file";
    }
    return "?";
}

ScriptedOperator::ScriptedOperator()
{
    // The zero point for the times in Shown: a dialog found at tick 1250 after a start at 1000 is
    // recorded at 250 ms.
    started = qint64(TApplication::TickCount());
    // Often enough to answer at once, seldom enough to cost nothing.
    poller.setInterval(5);
    connect(&poller, &QTimer::timeout, this, &ScriptedOperator::Poll);
    poller.start();
}

ScriptedOperator::~ScriptedOperator() = default;

ScriptedOperator &ScriptedOperator::Choose(int index)
{
    script.append({Chooser, index, {}, {}, {}});
    return *this;
}

ScriptedOperator &ScriptedOperator::Acknowledge(int count)
{
    // One step for each box, so Acknowledge(2) answers two messages, with other kinds of step
    // allowed before and after but not between.
    for (int i = 0; i < count; ++i)
        script.append({Message, 0, {}, {}, {}});
    return *this;
}

ScriptedOperator &ScriptedOperator::Enter(const QString &text)
{
    return Enter([text](const Seen &) { return std::optional<QString>(text); });
}

ScriptedOperator &ScriptedOperator::Enter(InputAnswer answer)
{
    script.append({Input, 0, std::move(answer), {}, {}});
    return *this;
}

ScriptedOperator &ScriptedOperator::CancelInput()
{
    // An empty optional means cancel, which differs from an empty string: that would be entered as
    // text.
    return Enter([](const Seen &) { return std::optional<QString>(); });
}

// The ready test is consulted only for the live entry; an ordinary input dialog is answered after
// the usual delay without it.
ScriptedOperator &ScriptedOperator::EnterWhen(LiveReady ready, InputAnswer answer)
{
    script.append({Input, 0, std::move(answer), {}, std::move(ready)});
    return *this;
}

TLiveEntry *ScriptedOperator::LiveEntry()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *entry = qobject_cast<TLiveEntry *>(w); entry && entry->isVisible())
            return entry;
    return nullptr;
}

QString ScriptedOperator::StateLine()
{
    const TLiveEntry *entry = LiveEntry();
    return entry ? entry->State->text() : QString();
}

QList<QPointF> ScriptedOperator::TrendPoints()
{
    const TLiveEntry *entry = LiveEntry();
    return entry ? entry->Trend->Points() : QList<QPointF>();
}

void ScriptedOperator::FollowLive(TLiveEntry *entry)
{
    // Poll() comes here every few milliseconds, so only a changed text is added, along with the
    // number of trend points and the tick at that moment.
    const QString text = entry->State->text();
    if (States.isEmpty() || States.last().text != text)
        States.append({text, qint64(entry->Trend->Points().size()), TApplication::TickCount()});
}

ScriptedOperator &ScriptedOperator::Answer(bool yes)
{
    script.append({Question, yes ? 1 : 0, {}, {}, {}});
    return *this;
}

ScriptedOperator &ScriptedOperator::Press(const QString &button)
{
    // The button is looked up by its object name, not its label, and travels in the field that
    // holds the path in a file step.
    script.append({Message, 0, {}, button, {}});
    return *this;
}

ScriptedOperator &ScriptedOperator::PickFile(const QString &path)
{
    script.append({File, 0, {}, path, {}});
    return *this;
}

QStringList ScriptedOperator::Messages() const
{
    QStringList texts;
    for (const Seen &seen : Shown)
        if (seen.kind == Message)
            texts << seen.text;
    return texts;
}

void ScriptedOperator::Poll()
{
    // A visible modal dialog takes precedence over the live entry, which is followed and answered
    // only while none covers it.
    QWidget *dialog = QApplication::activeModalWidget();
    // The live entry is not modal; it is followed while it is up.
    if (TLiveEntry *live = LiveEntry(); live && (!dialog || !dialog->isVisible())) {
        FollowLive(live);
        dialog = live;
    }
    // A dialog shown again (the chooser from the menu) is a new question.
    handled.removeIf([](const QPointer<QWidget> &done) { return !done || !done->isVisible(); });
    if (!dialog || !dialog->isVisible())
        return;
    // The same dialog is found again on every poll while it stays up. Remembering it until it is
    // hidden or destroyed keeps it from being recorded and answered twice.
    for (const QPointer<QWidget> &done : handled)
        if (done == dialog)
            return;
    handled.removeAll(nullptr);
    handled.append(dialog);

    Seen seen{Message, dialog->windowTitle(), {}, {}, qint64(TApplication::TickCount()) - started, {}};
    if (qobject_cast<TPortValg *>(dialog)) {
        seen.kind = Chooser;
    } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        // A Yes button is what marks a question; every other message box counts as a message, even
        // one with buttons of its own.
        seen.kind = box->button(QMessageBox::Yes) ? Question : Message;
        seen.text = box->text();
        seen.detail = box->informativeText();
    } else if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
        seen.kind = File;
        seen.text = files->directory().absolutePath();
        seen.preset = files->nameFilters().join(QStringLiteral(";;"));
    } else if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
        seen.kind = Input;
        seen.text = input->labelText();
        seen.preset = input->textValue();
    } else if (auto *live = qobject_cast<TLiveEntry *>(dialog)) {
        seen.kind = Input;
        seen.text = live->Prompt->text();
        seen.preset = live->Edit->text();
    } else {
        // The dialog is already in the handled list, so it is reported once and then left open
        // without an answer.
        Unexpected << QStringLiteral("unknown dialog %1").arg(dialog->metaObject()->className());
        return;
    }
    // Recorded before any answer, so Messages() includes a box even if the program closes it
    // first.
    Shown.append(seen);

    QPointer<QWidget> target(dialog);
    // Decided by the front step at the moment the entry is first seen. If that step has no ready
    // test, the entry is answered after the delay like any other dialog.
    if (qobject_cast<TLiveEntry *>(dialog) && !script.isEmpty() && script.first().kind == Input
        && script.first().ready) {
        // Until it is ready; then the answer sees the field as it is then.
        auto *wait = new QTimer(this);
        wait->setInterval(5);
        connect(wait, &QTimer::timeout, this, [this, target, seen, wait] {
            auto *live = qobject_cast<TLiveEntry *>(target.data());
            if (!live || !live->isVisible()) {
                wait->deleteLater();
                return;
            }
            // This timer keeps following the entry even while a modal dialog covers it, when
            // Poll() does not.
            FollowLive(live);
            // The front step is looked at afresh on each tick, since another dialog may have used
            // up steps in the meantime.
            if (script.isEmpty() || !script.first().ready || !script.first().ready(*live))
                return;
            // Stopped before answering: the click can run an event loop of its own, where a
            // further tick would answer again.
            wait->stop();
            wait->deleteLater();
            Seen now = seen;
            now.preset = live->Edit->text();
            Answer(live, Input, now);
        });
        wait->start();
        return;
    }
    // The program may close or destroy the dialog during the delay. Then no step is taken, and the
    // script stays as it was for the next dialog.
    QTimer::singleShot(ResponseDelayMs, this, [this, target, seen] {
        if (target && target->isVisible())
            Answer(target, seen.kind, seen);
    });
}

void ScriptedOperator::Answer(QWidget *dialog, Kind kind, const Seen &seen)
{
    // Only the front step is compared. If a message appears while an input step is in front, the
    // message gets the default answer and the input step stays queued. A fitting step is removed
    // before any button is clicked, because the click may bring up the next dialog before it
    // returns.
    const bool scripted = !script.isEmpty() && script.first().kind == kind;
    if (!scripted && !(kind == Message && anyMessage))
        Unexpected << QStringLiteral("%1: %2").arg(QLatin1String(KindName(kind)), seen.text);
    // Unscripted, a question is answered No and a file dialog cancelled.
    const Step step = scripted ? script.takeFirst() : Step{kind, 0, {}, {}, {}};

    if (auto *chooser = qobject_cast<TPortValg *>(dialog)) {
        // Without a scripted step the choice is 0, so the first entry is taken.
        chooser->SetItemIndex(step.choice);
        chooser->Button1->click();
    } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        // A named button is tried first, then the standard one: Yes or No for a question, OK for a
        // message. A name that is not found falls through to the escape button, and a box without
        // one is rejected, so the program is not left waiting.
        QAbstractButton *button = nullptr;
        if (!step.path.isEmpty())
            button = box->findChild<QPushButton *>(step.path);
        else
            button = box->button(kind == Question ? (step.choice ? QMessageBox::Yes : QMessageBox::No) : QMessageBox::Ok);
        // A box of its own buttons, unscripted: its escape, as a person leaving it.
        if (!button)
            button = box->escapeButton();
        if (button)
            button->click();
        else
            box->reject();
    } else if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
        // An empty path cancels, whether it comes from a missing step or from PickFile() with an
        // empty string.
        if (step.path.isEmpty()) {
            files->reject();
        } else {
            // Typed as a person would: selectFile() is lost while the folder still loads.
            if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(step.path);
            else
                files->selectFile(step.path);
            // accept() is protected here; the slot is what the Open button calls.
            QMetaObject::invokeMethod(files, "accept");
        }
    } else if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
        // A step without an answer function, as for an unscripted input, cancels the dialog. The
        // function receives the Seen record, so it can return the preset or work out a value from
        // it.
        const std::optional<QString> text = step.answer ? step.answer(seen) : std::nullopt;
        if (text) {
            input->setTextValue(*text);
            input->accept();
        } else {
            input->reject();
        }
    } else if (auto *live = qobject_cast<TLiveEntry *>(dialog)) {
        // After a wait on the ready test, the record's preset is the field's text at that moment,
        // not the one from when the entry first appeared.
        const std::optional<QString> text = step.answer ? step.answer(seen) : std::nullopt;
        if (text) {
            // Typed only when it differs: what the field offers is taken as it is.
            if (*text != live->Edit->text())
                live->Edit->setText(*text);
            live->OkButton->click();
        } else {
            live->CancelButton->click();
        }
    }
}
