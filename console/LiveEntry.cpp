/*
 * Takes a frequency from the operator while a counter goes on being read. LiveEntryQuery shows the
 * dialog without exec() and runs its own loop: a reading that passes the plausibility check goes
 * into the settle watch, and Show() draws that watch as points, band, state line and proposed
 * entry. The proposal follows the readings until the operator types, after which the field is left
 * alone. Closing the dialog sets the flag the loop watches and interrupts the counter.
 */
#include "console/LiveEntry.h"

#include "counter/Counter.h"
#include "console/Trend.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TLiveEntry::TLiveEntry(const QString &caption, const QString &prompt, const QString &value, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("LiveEntry"));
    setWindowTitle(caption);
    Prompt = new QLabel(prompt, this);
    Prompt->setTextFormat(Qt::PlainText);
    Edit = new QLineEdit(value, this);
    Edit->setObjectName(QStringLiteral("Edit"));
    Trend = new TTrend(this);
    State = new QLabel(this);
    State->setObjectName(QStringLiteral("State"));
    State->setTextFormat(Qt::PlainText);
    State->setWordWrap(true);
    // Two lines always: a new text then repaints the label, not the dialog's layout.
    State->setFixedHeight(2 * State->fontMetrics().lineSpacing() + 2);
    State->setMinimumWidth(State->fontMetrics().horizontalAdvance(
        QStringLiteral("settling: spread 0.000 ppm over the last 20 s, drifting")));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OkButton = buttons->button(QDialogButtonBox::Ok);
    CancelButton = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Only the operator's own edits: setText() does not count.
    connect(Edit, &QLineEdit::textEdited, this, [this] { typed = true; });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Prompt);
    layout->addWidget(Edit);
    layout->addWidget(Trend, 1);
    layout->addWidget(State);
    layout->addWidget(buttons);
    Edit->setFocus();
}

void TLiveEntry::Offer(const QString &text)
{
    // setText() moves the cursor and drops selection and undo history, so an equal text is not set
    // again.
    if (!typed && Edit->text() != text)
        Edit->setText(text);
}

void TLiveEntry::ShowState(const QString &text)
{
    if (State->text() != text)
        State->setText(text);
}

void TLiveEntry::Show(const TSettleWatch &watch)
{
    QList<QPointF> points;
    points.reserve(qsizetype(watch.Samples().size()));
    for (const counter::Sample &s : watch.Samples())
        points << QPointF(s.seconds, watch.OffsetPpm(s.hz));
    Trend->SetPoints(points);
    const counter::SettleState &st = watch.State();
    // back() needs a sample, hence the test. The band covers the last window and is centred midway
    // between the lowest and the highest offset: with a window of 20 s and the last sample at 50 s
    // it runs from 30 to 50; at 12 s it starts at 0 instead of -8.
    if (st.count > 0)
        Trend->SetBand(std::max(0.0, watch.Samples().back().seconds - watch.Rule().windowSeconds),
                       watch.Samples().back().seconds, (st.minPpm + st.maxPpm) / 2, watch.Rule().bandPpm, st.settled);
    ShowState(watch.StateText());
    Offer(QString::fromStdString(counter::MhzText(watch.Offered())));
}

using settlewatch::Kept;
using settlewatch::Pause;
using settlewatch::Rule;

bool LiveEntryQuery(TCounter &counter, counter::Extended nominalHz, const TPlausible &plausible, const QString &caption,
                    const QString &prompt, QString &value, QString *reason)
{
    if (reason)
        reason->clear();
    if (Application->Terminated())
        return false;
    TSettleWatch watch(nominalHz, Rule(counter.Settings()), TApplication::TickCount());
    TLiveEntry dialog(caption, prompt, value, TDialogs::MainForm);
    dialog.setWindowModality(Qt::NonModal);
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&] {
        finished = true;
        counter.Interrupt();
    });
    dialog.ShowState(watch.StateText());
    qCDebug(lcUi) << "input" << caption << prompt << value << "(live)";
    dialog.show();

    counter::TFailure lastFailure;
    bool anyReading = false;
    while (!finished && !Application->Terminated()) {
        counter::TFailure why;
        const std::optional<counter::Reading> reading = counter.ReadNext(&why);
        // The dialog may have been closed during the read. What that read returned is then
        // dropped, so the field stays as the operator confirmed it.
        if (finished || Application->Terminated())
            break;
        if (reading) {
            why = plausible(*reading);
            if (!why) {
                anyReading = true;
                watch.Add(*reading, TApplication::TickCount());
                dialog.Show(watch);
                qCDebug(lcUi) << "state" << dialog.State->text();
                continue;
            }
        }
        // Neither a reading nor a failure: there is nothing to show, so the next read follows
        // without a pause.
        if (!why)
            continue;
        lastFailure = why;
        dialog.ShowState(why.StateText());
        qCDebug(lcUi) << "state" << dialog.State->text();
        Pause(counter, finished);
    }
    // Filled when no reading was accepted, an implausible one counting as a failure. Ten good
    // readings followed by a failure leave *reason empty.
    if (reason && !anyReading)
        *reason = lastFailure.Text();
    // Runs after Cancel too, since it stands before the test of the result.
    Kept(counter, watch, nominalHz);
    if (Application->Terminated() || dialog.result() != QDialog::Accepted) {
        qCDebug(lcUi) << "input cancelled";
        return false;
    }
    // Written on OK alone: after Cancel the caller's value is untouched.
    value = dialog.Edit->text();
    qCDebug(lcUi) << "input entered" << value;
    return true;
}
