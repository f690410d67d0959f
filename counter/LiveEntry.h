#pragma once

#include "counter/reading.h"
#include "counter/settle.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class TCounter;
class TTrend;

// The readings since the oscillator was set and what the settle rule makes
// of them, in the words of the state line.
class TSettleWatch
{
public:
    TSettleWatch(counter::Extended nominalHz, counter::SettleRule rule, std::uint64_t setTick);

    void Add(const counter::Reading &reading, std::uint64_t tick);
    const std::vector<counter::Sample> &Samples() const { return samples; }
    const counter::SettleState &State() const { return state; }
    // "settling: ..." or "settled: ...".
    QString StateText() const;
    // The latest reading while settling, the window's mean once settled.
    counter::Reading Offered() const;
    double OffsetPpm(counter::Extended hz) const { return counter::PpmOff(hz, nominalHz); }
    const counter::SettleRule &Rule() const { return rule; }

private:
    counter::Extended nominalHz;
    counter::SettleRule rule;
    std::uint64_t setTick;
    std::vector<counter::Sample> samples;
    counter::SettleState state;
};

// The frequency entry while the counter reads on: caption, prompt, edit
// field, then the trend and the state line, OK and Cancel. Not modal, so
// EXIT stays at hand; the procedure buttons are disabled meanwhile anyway.
class TLiveEntry : public QDialog
{
    Q_OBJECT
public:
    TLiveEntry(const QString &caption, const QString &prompt, const QString &value, QWidget *parent = nullptr);

    // Into the edit field, unless the operator has typed in it.
    void Offer(const QString &text);
    bool Typed() const { return typed; }
    void Show(const TSettleWatch &watch);
    void ShowState(const QString &text);

    QLabel *Prompt = nullptr;
    QLineEdit *Edit = nullptr;
    TTrend *Trend = nullptr;
    QLabel *State = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;

private:
    bool typed = false;
};

// Why a reading cannot be offered (as a typed entry would be refused), or
// empty when it can.
using TPlausible = std::function<QString(const counter::Reading &)>;

// Runs the live entry after the oscillator was set, as InputQuery runs its
// dialog: true on OK with value what the field holds; false on Cancel and
// while terminating. *reason: the counter's last failure when no reading
// came at all, else empty.
bool LiveEntryQuery(TCounter &counter, counter::Extended nominalHz, const TPlausible &plausible, const QString &caption,
                    const QString &prompt, QString &value, QString *reason);

// Reads on after the oscillator was set until the readings settle: their
// mean; without one within three windows, or when the first reading
// fails, *reason says why (empty while terminating). progress gets each
// state line.
std::optional<counter::Reading> SettledReading(TCounter &counter, counter::Extended nominalHz,
                                               const TPlausible &plausible, QString *reason,
                                               const std::function<void(const QString &)> &progress);

// A counter's reason, "Counter: no reading from COM6", as the state line
// shows it: "counter: no reading from COM6".
QString StateReason(const QString &reason);
