// The procedures behind the buttons. Each sends through the link what
// console/protocol builds, asks the operator, checks, stores, sends on.

#include "console/SI57xCom.h"
#include "console/protocol.h"
#include "console/si57x.h"
#include "counter/Counter.h"
#include "link/DataCom.h"
#include "platform/Application.h"

#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace protocol;

namespace {

char SystemDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    return point.size() == 1 && point.at(0).unicode() < 0x80 ? char(point.at(0).unicode()) : '.';
}

} // namespace

bool TComU::SendRecord(const QByteArray &record)
{
    // An "=" left over from a record that timed out must not acknowledge this
    // one. Only the receiving side: a lone CR just sent may still be on its way.
    ComUnit->ResetReceive();
    ComUnit->SendText(RecordCommand(record));
    QByteArray reply;
    const bool timedOut = ComUnit->WaitFor(reply, RecordAck, AckSeconds);
    if (timedOut)
        Application->ShowMessage(QStringLiteral("Time out ") + QString::fromLatin1(record));
    ComUnit->Pause(RecordPauseSeconds);
    return !timedOut;
}

void TComU::CalcCrystal(const QString &measured, const QByteArray &registers, si57x::Extended &factor)
{
    const std::string regs = registers.toStdString();
    const si57x::Extended mhz = si57x::ParseDecimal(measured.toLatin1().toStdString(), SystemDecimalSeparator());
    const si57x::Extended fxtal = si57x::CrystalHz(mhz, regs);
    SetStatus(QStringLiteral("Fosc : ")
              + QString::fromStdString(si57x::FormatDecimal(fxtal / 1000000.0L, SystemDecimalSeparator()))
              + QStringLiteral(" MHz"));
    factor = si57x::ScaleFactor(regs, fxtal);
}

void TComU::Button3Click()
{
    for (const SetId id : {Set40, Set29}) {
        const OscillatorSet &set = Oscillator(id);
        SetCalibration &result = Calibration[id];

        ComUnit->SendText(SetOscillator(id, set.registers));
        QString entry = QString::fromLatin1(set.defaultEntry);
        if (Counter->Configured())
            entry = CounterEntry(set, entry);
        const bool entered
            = Application->InputQuery(QStringLiteral("Input actual freqency in MHz "), QStringLiteral(" "), entry);
        if (Application->Terminated())
            return;
        if (entered) {
            const si57x::MeasurementCheck check
                = si57x::CheckMeasurement(entry.toLatin1().toStdString(), SystemDecimalSeparator(), set.registers);
            if (check.fault) {
                Application->ShowMessage(QStringLiteral("Invalid frequency: ") + entry + QLatin1Char('\n')
                                         + QString::fromStdString(*check.fault));
                return;
            }
            CalcCrystal(entry, set.registers, result.factor);
        } else if (result.factor == 0) {
            // Nothing measured yet: a correction now would program RFREQ 0.
            continue;
        }

        std::array<QByteArray, 5> frequencies;
        std::transform(set.frequenciesHz.begin(), set.frequenciesHz.end(), frequencies.begin(),
                       [&](long hz) { return QByteArray::fromStdString(si57x::RfreqHex9(result.factor, hz)); });
        result.frequencies = frequencies;
        ComUnit->SendText(
            SetOscillator(id, si57x::CorrectedRegisters(set.registers, result.frequencies[0].toStdString())));
        QString check = QString::fromLatin1(set.checkText);
        if (Counter->Configured())
            check += QLatin1Char('\n') + CounterCheckLine(set);
        Application->ShowMessage(check);
        for (std::size_t i = 0; i < set.stepsHz.size() && set.stepsHz[i] != 0; ++i)
            result.steps[i] = QByteArray::fromStdString(si57x::RfreqHex8(result.factor, set.stepsHz[i]));
        result.complete = true;
    }
}

QString TComU::CounterEntry(const OscillatorSet &set, const QString &usual)
{
    Counter->OscillatorSet();
    QString reason;
    if (const std::optional<counter::Reading> reading = Counter->Read(&reason)) {
        const std::string text = counter::MhzText(*reading);
        // The same check as a typed entry's: a reading it refuses is no reading.
        if (!si57x::CheckMeasurement(text, '.', set.registers).fault)
            return QString::fromStdString(text);
        reason = QStringLiteral("Counter: implausible reading from ") + Counter->Settings().Port + QStringLiteral(": ")
            + QString::fromStdString(text) + QStringLiteral(" MHz");
    }
    if (!reason.isEmpty())
        SetStatus(reason);
    return usual;
}

QString TComU::CounterCheckLine(const OscillatorSet &set)
{
    Counter->OscillatorSet();
    QString reason;
    const std::optional<counter::Reading> reading = Counter->Read(&reason);
    if (!reading)
        return reason;
    const auto nominal = si57x::Extended(set.frequenciesHz[0]);
    const si57x::Extended offsetHz = reading->hz - nominal;
    const si57x::Extended ppm = offsetHz / nominal * 1000000;
    const std::string mhz = counter::MhzText(*reading);
    if (!(std::fabs(ppm) <= si57x::CrystalTolerancePpm))
        return QStringLiteral("Counter: implausible reading from ") + Counter->Settings().Port + QStringLiteral(": ")
            + QString::fromStdString(mhz) + QStringLiteral(" MHz");
    // One sign for both, the one of the offset as shown: "+0.0 Hz" when it rounds to 0.
    const QString sign = std::round(double(offsetHz) * 10) < 0 ? QStringLiteral("-") : QStringLiteral("+");
    QString line = QStringLiteral("counter ") + QString::fromStdString(mhz) + QStringLiteral(" MHz, ") + sign
        + QString::number(std::fabs(double(offsetHz)), 'f', 1) + QStringLiteral(" Hz (") + sign
        + QString::number(std::fabs(double(ppm)), 'f', 2) + QStringLiteral(" ppm)");
    const double tolerance = Counter->Settings().TolerancePpm;
    if (std::fabs(double(ppm)) > tolerance)
        line += QStringLiteral(", more than ") + QString::number(tolerance)
            + QStringLiteral(" ppm off: check the radio");
    return line;
}

void TComU::WREEPClick()
{
    if (!std::all_of(Calibration.begin(), Calibration.end(), [](const SetCalibration &set) { return set.complete; })) {
        // Empty texts would overwrite the radio's stored calibration.
        Application->ShowMessage(QStringLiteral("No calibration to write"));
        return;
    }

    SetStatus(QStringLiteral("Writing to 563 EEPROM"));
    int timeOuts = 0;
    int written = 0;
    BeginProgress(int(std::count_if(CalibrationWrite.begin(), CalibrationWrite.end(),
                                    [](const WriteRow &row) { return row.kind != WriteRow::LoneCr; })));
    for (const WriteRow &row : CalibrationWrite) {
        if (row.kind == WriteRow::LoneCr) {
            ComUnit->SendChar(Cr);
            continue;
        }
        if (!SendRecord(Record(row.address, RowValue(row, Calibration))))
            ++timeOuts;
        StepProgress(++written);
    }
    if (Application->Terminated())
        return;
    SetStatus(timeOuts == 0 ? QStringLiteral("Write OK") : QStringLiteral("Write failed: %1 time outs").arg(timeOuts));
}

void TComU::Button2Click()
{
    QByteArray text;
    ComUnit->ResetLink();
    ComUnit->SendText(RssiStart());
    ComUnit->ReadUntil(text, ReplyEnd, RssiTextSeconds);
    Application->ShowMessage(QString::fromLatin1(RssiFirstShown(text)));
    ComUnit->SendChar(Cr);
    ComUnit->ReadUntil(text, ReplyEnd, RssiTextSeconds);
    Application->ShowMessage(QString::fromLatin1(text));
    ComUnit->SendChar(Cr);
    ComUnit->ReadUntil(text, ReplyEnd, RssiTextSeconds);
    Application->ShowMessage(QString::fromLatin1(text));
}

void TComU::R_EEPClick()
{
    QByteArray reply;
    ComUnit->ResetLink();
    FollowReplyProgress(DumpReplyChars);
    ComUnit->SendText(DumpRequest());
    ComUnit->ReadUntil(reply, ReplyEnd, DumpSeconds);
    StepProgress(int(ComUnit->RxTaken));
    if (reply.isEmpty())
        return;
    SetStatus(QStringLiteral("Reading EEP"));
    const DumpResult dump = DumpFile(reply);
    // A short or garbled reply must not replace a good dump.
    switch (dump.kind) {
    case DumpResult::Incomplete:
        Application->ShowMessage(
            QStringLiteral("EEPROM reply incomplete: %1 of %2 records").arg(dump.records).arg(EepromRecords));
        return;
    case DumpResult::Garbled:
        Application->ShowMessage(QStringLiteral("EEPROM reply garbled: record %1 is not 8 hex digits")
                                     .arg(QString::fromLatin1(Hex2(dump.badRecord))));
        return;
    case DumpResult::Ok: break;
    }
    QSaveFile file(QStringLiteral("EEPdata.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write(dump.text) != dump.text.size() || !file.commit()) {
        Application->ShowMessage(QStringLiteral("Cannot write EEPdata.txt: ") + file.errorString());
        return;
    }
    SetStatus(QStringLiteral("Reading EEP End"));
}

void TComU::RST_EEPClick()
{
    SetStatus(QStringLiteral(" Reseting EEProm"));
    int written = 0;
    BeginProgress(EepromRecords + int(FactoryContents.size()));
    for (int address = 0; address < EepromRecords; ++address) {
        SendRecord(Record(address, ErasedValue));
        StepProgress(++written);
    }
    for (const FixedRecord &row : FactoryContents) {
        SendRecord(Record(row.address, row.value));
        StepProgress(++written);
    }
    if (Application->Terminated())
        return;
    SetStatus(QStringLiteral(" Write to EEProm end"));
}
