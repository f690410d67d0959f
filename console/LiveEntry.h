#pragma once

#include "counter/Plausible.h"
#include "counter/SettleWatch.h"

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

// Runs the live entry after the oscillator was set, as InputQuery runs its
// dialog: true on OK with value what the field holds; false on Cancel and
// while terminating. *reason: the counter's last failure when no reading
// came at all, else empty.
bool LiveEntryQuery(TCounter &counter, counter::Extended nominalHz, const TPlausible &plausible, const QString &caption,
                    const QString &prompt, QString &value, QString *reason);
