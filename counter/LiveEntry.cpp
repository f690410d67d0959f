/*
 * Reads a counter until its readings settle, with a live dialog or without one. LiveEntryQuery and
 * SettledReading both loop over ReadNext, let the plausible callback judge the reading and add
 * accepted ones to a TSettleWatch, which applies the settle rule again over the samples so far.
 * The watch gives the state line and the value to offer; TLiveEntry shows them with the trend and
 * stops changing the edit field once the operator has typed. A failure with a reason is followed
 * by a pause before the next try, and Kept hands the samples and the settle state to the counter
 * when a loop ends.
 */
#include "counter/LiveEntry.h"

#include "counter/Counter.h"
#include "counter/Trend.h"
#include "platform/Application.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Decimals for ppm figures: enough to show the band's own digit.
int PpmDecimals(double bandPpm)
{
    // The floor of 1e-9 keeps log10 away from zero and negative bands. A band of 0.005 ppm gives
    // log10 of about -2.3, floor -3, so 4 decimals; 0.05 gives 3, and a zero band stops at the
    // upper limit of 6.
    return std::clamp(1 - int(std::floor(std::log10(std::max(bandPpm, 1e-9)))), 3, 6);
}

QString Ppm(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

QString Signed(double v, int decimals)
{
    // The sign is judged on the rounded text, not on v: -0.001 at two decimals becomes "-0.00",
    // which parses as zero and is shown as "+0.00", while -0.5 stays "-0.50".
    const QString text = QString::number(v, 'f', decimals);
    // "-0.00" and "+0.00" alike read as no drift.
    return v >= 0 || text.toDouble() == 0 ? QStringLiteral("+") + QString::number(std::fabs(v), 'f', decimals) : text;
}

QString Seconds(double s)
{
    // One decimal below ten seconds, none from there on: 7.5 gives "7.5", 20 gives "20".
    return QString::number(s, 'f', s < 10 ? 1 : 0);
}

} // namespace

TSettleWatch::TSettleWatch(counter::Extended nominal, counter::SettleRule settleRule, std::uint64_t tick)
    : nominalHz(nominal)
    , rule(settleRule)
    , setTick(tick)
{ }

void TSettleWatch::Add(const counter::Reading &reading, std::uint64_t tick)
{
    // Ticks are unsigned milliseconds, so the min() makes a tick before setTick count as 0 s
    // instead of wrapping to a huge time. With setTick 5000, a tick of 7500 is stored as 2.5 s.
    samples.push_back({double(tick - std::min(tick, setTick)) / 1000.0, reading.hz, reading.lastDigitExp});
    // The state is worked out anew from the whole list, so it matches samples after each Add.
    state = counter::Settle(samples, nominalHz, rule);
}

// The order of the checks matters: each text relies on the earlier cases being ruled out. All the
// unsettled texts must begin with "settling: ", because SettledReading cuts off that many
// characters to build its reason.
QString TSettleWatch::StateText() const
{
    // The drift gets one decimal fewer than the spread, but at least two: 3 decimals of spread go
    // with 2 of drift, 6 with 5.
    const int d = PpmDecimals(rule.bandPpm);
    const QString drift
        = QStringLiteral(", drifting ") + Signed(state.driftPpmPerMin, std::max(2, d - 1)) + QStringLiteral(" ppm/min");
    if (state.count == 0)
        return QStringLiteral("settling: waiting for the first reading");
    if (state.settled)
        return QStringLiteral("settled: mean of %1 readings, spread %2 ppm")
                   .arg(state.count)
                   .arg(Ppm(state.spreadPpm, d))
            + drift;
    if (samples.size() == 1)
        return QStringLiteral("settling: 1 reading, %1 s of readings needed").arg(Seconds(rule.windowSeconds));
    if (!state.covered)
        return QStringLiteral("settling: spread %1 ppm over %2 s of %3 s")
                   .arg(Ppm(state.spreadPpm, d), Seconds(state.spanSeconds), Seconds(rule.windowSeconds))
            + drift;
    return QStringLiteral("settling: spread %1 ppm over the last %2 s")
               .arg(Ppm(state.spreadPpm, d), Seconds(rule.windowSeconds))
        + drift;
}

counter::Reading TSettleWatch::Offered() const
{
    if (state.settled)
        return {state.meanHz, state.lastDigitExp};
    // While unsettled there must be at least one sample, since back() on an empty vector is
    // undefined. Kept tests for this; Show is called only after an Add.
    const counter::Sample &last = samples.back();
    return {last.hz, last.lastDigitExp};
}

TLiveEntry::TLiveEntry(const QString &caption, const QString &prompt, const QString &value, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("LiveEntry"));
    setWindowTitle(caption);
    Prompt = new QLabel(prompt, this);
    // Plain text keeps Qt from reading a "<" in the prompt as markup.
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
    // Wide enough for a typical first line, so that the rest of a long state text wraps into the
    // second line reserved above.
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
    // Only the trend has a stretch factor, so it takes the extra height when the dialog is
    // enlarged.
    layout->addWidget(Trend, 1);
    layout->addWidget(State);
    layout->addWidget(buttons);
    Edit->setFocus();
}

void TLiveEntry::Offer(const QString &text)
{
    // Setting an equal text again would still move the cursor to the end and drop the selection,
    // so it is skipped.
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
    // The band covers the last window, cut off at the moment the oscillator was set: with a 20 s
    // window and the last sample at 12.5 s it runs from 0 to 12.5, at 35 s from 15 to 35. Its
    // centre is halfway between the lowest and highest offset, not the mean.
    if (st.count > 0)
        Trend->SetBand(std::max(0.0, watch.Samples().back().seconds - watch.Rule().windowSeconds),
                       watch.Samples().back().seconds, (st.minPpm + st.maxPpm) / 2, watch.Rule().bandPpm, st.settled);
    ShowState(watch.StateText());
    Offer(QString::fromStdString(counter::MhzText(watch.Offered())));
}

QString StateReason(const QString &reason)
{
    const QString prefix = QStringLiteral("Counter: ");
    // A reason without the prefix, such as a refusal from plausible, just gets "counter: " put in
    // front.
    return QStringLiteral("counter: ") + (reason.startsWith(prefix) ? reason.mid(prefix.size()) : reason);
}

namespace {

counter::SettleRule Rule(const CounterSettings &s)
{
    // Filled by position: the window in seconds first, then the band in ppm.
    return {s.SettleSeconds, s.BandPpm};
}

// After a failure, the next try waits a gate: a port that fails at once
// must not be asked again at once.
void Pause(const TCounter &counter, const bool &stop)
{
    // stop is taken by reference because the dialog can set it while messages are handled here; a
    // copy would hold the pause to its end. GateSeconds of 0.5 makes a pause of 500 ms.
    const std::uint64_t until = TApplication::TickCount() + std::uint64_t(counter.Settings().GateSeconds * 1000);
    while (!stop && !Application->Terminated() && TApplication::TickCount() < until)
        Application->WaitMessages(until);
}

// What the watch saw, left with the counter for the calibration record.
void Kept(TCounter &counter, const TSettleWatch &watch, counter::Extended nominalHz)
{
    // Offered() needs a sample, so a watch without any passes nullopt as its value.
    counter.KeepWatched({watch.Samples(), watch.State(), nominalHz,
                         watch.Samples().empty() ? std::nullopt : std::optional(watch.Offered())});
}

} // namespace

bool LiveEntryQuery(TCounter &counter, counter::Extended nominalHz, const TPlausible &plausible, const QString &caption,
                    const QString &prompt, QString &value, QString *reason)
{
    if (reason)
        reason->clear();
    if (Application->Terminated())
        return false;
    TSettleWatch watch(nominalHz, Rule(counter.Settings()), TApplication::TickCount());
    TLiveEntry dialog(caption, prompt, value, Application->MainForm);
    dialog.setWindowModality(Qt::NonModal);
    bool finished = false;
    // Closing the dialog by OK or Cancel comes through here, so the loop below needs just the one
    // flag. The captured locals outlive the loop that handles these events.
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&] {
        finished = true;
        counter.Interrupt();
    });
    dialog.ShowState(watch.StateText());
    qCDebug(lcUi) << "input" << caption << prompt << value << "(live)";
    dialog.show();

    QString lastFailure;
    bool anyReading = false;
    while (!finished && !Application->Terminated()) {
        QString why;
        const std::optional<counter::Reading> reading = counter.ReadNext(&why);
        // The dialog may have closed during ReadNext; a reading that comes with it must not change
        // the field the operator has just confirmed.
        if (finished || Application->Terminated())
            break;
        if (reading) {
            // The verdict replaces why, so a refused reading takes the same path as a failed one:
            // shown, remembered and followed by a pause.
            why = plausible(*reading);
            if (why.isEmpty()) {
                anyReading = true;
                watch.Add(*reading, TApplication::TickCount());
                dialog.Show(watch);
                qCDebug(lcUi) << "state" << dialog.State->text();
                continue;
            }
        }
        // Neither a reading nor a reason: try again at once, leaving the state line as it is.
        if (why.isEmpty())
            continue;
        lastFailure = why;
        dialog.ShowState(StateReason(why));
        qCDebug(lcUi) << "state" << dialog.State->text();
        Pause(counter, finished);
    }
    // A failure after an accepted reading was already shown in the state line and is not passed
    // on.
    if (reason && !anyReading)
        *reason = lastFailure;
    Kept(counter, watch, nominalHz);
    // Termination wins even over an OK, and value is left untouched whenever false is returned.
    if (Application->Terminated() || dialog.result() != QDialog::Accepted) {
        qCDebug(lcUi) << "input cancelled";
        return false;
    }
    value = dialog.Edit->text();
    qCDebug(lcUi) << "input entered" << value;
    return true;
}

std::optional<counter::Reading> SettledReading(TCounter &counter, counter::Extended nominalHz,
                                               const TPlausible &plausible, QString *reason,
                                               const std::function<void(const QString &)> &progress)
{
    const counter::SettleRule rule = Rule(counter.Settings());
    const std::uint64_t start = TApplication::TickCount();
    // Three windows in milliseconds: a 20 s window gives 60000.
    const std::uint64_t deadline = start + std::uint64_t(std::llround(3 * rule.windowSeconds * 1000));
    TSettleWatch watch(nominalHz, rule, start);
    // There is no dialog to close here, so only termination can cut Pause short.
    const bool never = false;
    QString lastFailure;
    while (!Application->Terminated()) {
        QString why;
        const std::optional<counter::Reading> reading = counter.ReadNext(&why);
        if (Application->Terminated())
            break;
        if (reading) {
            why = plausible(*reading);
            if (why.isEmpty()) {
                watch.Add(*reading, TApplication::TickCount());
                if (progress)
                    progress(watch.StateText());
                if (watch.State().settled) {
                    Kept(counter, watch, nominalHz);
                    return watch.Offered();
                }
            }
        }
        if (!why.isEmpty()) {
            lastFailure = why;
            // A counter that gives nothing from the start gives its reason at once.
            if (watch.Samples().empty())
                break;
        }
        // Tested after the reading was handled, so at least one read is tried and a late reading
        // can still settle the watch.
        if (TApplication::TickCount() >= deadline)
            break;
        if (!why.isEmpty())
            Pause(counter, never);
    }
    Kept(counter, watch, nominalHz);
    if (reason) {
        // One reading followed by failures reports the failure, since a single reading says
        // nothing about settling. Otherwise the last state is quoted, for example "Counter: not
        // settled within 60 s: spread 0.120 ppm over the last 20 s, drifting +0.03 ppm/min".
        if (Application->Terminated())
            reason->clear();
        else if (watch.Samples().empty() || (!lastFailure.isEmpty() && watch.Samples().size() < 2))
            *reason = lastFailure;
        else
            *reason = QStringLiteral("Counter: not settled within %1 s: ").arg(Seconds(3 * rule.windowSeconds))
                + watch.StateText().mid(QStringLiteral("settling: ").size());
    }
    return std::nullopt;
}
