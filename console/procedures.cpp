#include "console/procedures.h"

#include "console/SI57xCom.h"
#include "console/si57x.h"
#include "link/DataCom.h"
#include "platform/Application.h"

#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <iterator>

namespace {

const QByteArray CrLf("\r\n");

QByteArray Hex2(int value)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(2, '0');
}

QByteArray Record(const QByteArray &address, const QByteArray &value)
{
    return "_W" + address + value + CrLf;
}

// Characters 2 to 9 of a frequency text: its low 32 bits.
QByteArray Low32(const QByteArray &frequencyText)
{
    return frequencyText.mid(1, 8);
}

char SystemDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    return point.size() == 1 && point.at(0).unicode() < 0x80 ? char(point.at(0).unicode()) : '.';
}

struct TFrequencyText
{
    QByteArray TComU::*text;
    long hz;
};

struct TOscillatorSet
{
    const char *registers;
    const char *startCommand;
    const char *defaultEntry;
    const char *correctionPrefix;
    const char *checkText;
    long double TComU::*factor;
    TFrequencyText frequencies[5]; // the first is the main frequency
    TFrequencyText steps[4];
    int stepCount;
};

const TOscillatorSet Sets[2] = {
    {"E2C2E8BFA7D5", "C_BE2C2E8BFA7D5\r\n", "40.300", "C_B", " Check frq \n40.300 MHz ", &TComU::Factor40,
     {{&TComU::F40_300, 40300000}, {&TComU::F39_700, 39700000}, {&TComU::F40_400, 40400000},
      {&TComU::F40_360, 40360000}, {&TComU::F40_050, 40050000}},
     {{&TComU::S40_10k, 10000}, {&TComU::S40_5k, 5000}, {&TComU::S40_1k, 1000}, {}},
     3},
    {"E3C2D9593B20", "C_CE3C2D9593B20\r\n", "29.600", "C_C", " Check frq \n29.600 MHz ", &TComU::Factor29,
     {{&TComU::F29_600, 29600000}, {&TComU::F29_000, 29000000}, {&TComU::F29_700, 29700000},
      {&TComU::F29_660, 29660000}, {&TComU::F29_350, 29350000}},
     {{&TComU::S29_100k, 100000}, {&TComU::S29_10k, 10000}, {&TComU::S29_5k, 5000}, {&TComU::S29_1k, 1000}},
     4},
};

// One row of the calibration write: a fixed value, a step text whole, or
// a frequency text's low 32 bits. A row without address is the lone CR.
struct TWriteRow
{
    const char *address;
    QByteArray TComU::*text;
    bool frequency;
    const char *fixed;
};

const TWriteRow WriteRows[] = {
    {"13", &TComU::S40_10k, false, nullptr}, {"14", &TComU::S40_5k, false, nullptr},
    {"15", &TComU::S40_1k, false, nullptr},  {nullptr, nullptr, false, nullptr},
    {"16", &TComU::S29_10k, false, nullptr}, {"17", &TComU::S29_5k, false, nullptr},
    {"18", &TComU::S29_1k, false, nullptr},  {"19", &TComU::S29_100k, false, nullptr},
    {"1A", &TComU::F39_700, true, nullptr},  {"1B", &TComU::F40_400, true, nullptr},
    {"1C", &TComU::F29_000, true, nullptr},  {"1D", &TComU::F29_700, true, nullptr},
    {"21", nullptr, false, "02580258"},      {"22", &TComU::F40_300, true, nullptr},
    {"23", &TComU::F29_600, true, nullptr},  {"29", nullptr, false, "02940230"},
    {"2A", &TComU::F40_360, true, nullptr},  {"2B", &TComU::F29_660, true, nullptr},
    {"31", nullptr, false, "00000000"},      {"32", &TComU::F39_700, true, nullptr},
    {"33", &TComU::F29_000, true, nullptr},  {"39", nullptr, false, "02BC02BC"},
    {"3A", &TComU::F40_400, true, nullptr},  {"3B", &TComU::F29_700, true, nullptr},
    {"41", nullptr, false, "015E015E"},      {"42", &TComU::F40_050, true, nullptr},
    {"43", &TComU::F29_350, true, nullptr},  {"49", nullptr, false, "015E015E"},
    {"4A", &TComU::F40_050, true, nullptr},  {"4B", &TComU::F29_350, true, nullptr},
};

struct TFactoryRecord
{
    const char *address;
    const char *value;
};

const TFactoryRecord FactoryContents[] = {
    {"09", "015F0A00"}, {"0A", "01873C00"}, {"0B", "00FFFFFF"}, {"13", "002F4F21"}, {"14", "0017A790"},
    {"15", "0004BB1D"}, {"16", "003F142C"}, {"17", "001F8A16"}, {"18", "00064ED1"}, {"19", "0276C9B7"},
    {"1A", "DDA91C1F"}, {"1B", "EA98BF1E"}, {"1C", "CA9080D8"}, {"1D", "DBD004D7"}, {"20", "180A00FF"},
    {"21", "0258FFFF"}, {"22", "E8BFA7D5"}, {"23", "D9593B20"}, {"28", "1B0A07FF"}, {"29", "0294FFFF"},
    {"2A", "E9DB829A"}, {"2B", "DAD3B427"}, {"30", "180A00FF"}, {"31", "0000FFFF"}, {"32", "DDA91C1F"},
    {"33", "CA9080D8"}, {"38", "580A00FF"}, {"39", "02BCFFFF"}, {"3A", "EA98BF1E"}, {"3B", "DBD004D7"},
    {"40", "180A00FF"}, {"41", "015EFFFF"}, {"42", "E420ED9E"}, {"43", "D33042D7"}, {"48", "1B0A07FF"},
    {"49", "015EFFFF"}, {"4A", "E420ED9E"}, {"4B", "D33042D7"},
};

} // namespace

QByteArray EepromDumpText(const QByteArray &reply, int *badRecord)
{
    if (badRecord)
        *badRecord = -1;
    constexpr qsizetype size = EepromRecords * RecordChars;
    const qsizetype end = reply.endsWith('\n') ? reply.size() - 1 : reply.size();
    if (end < size)
        return {};
    const QByteArray records = reply.mid(end - size, size);
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    for (int j = 0; j < EepromRecords; ++j) {
        const QByteArray record = records.mid(j * RecordChars, RecordChars);
        if (!std::all_of(record.begin(), record.end(), isHex)) {
            // A garbled record must not replace a good dump.
            if (badRecord)
                *badRecord = j;
            return {};
        }
    }
    QByteArray text;
    text.reserve(EepromRecords * (4 + RecordChars + 2));
    for (int j = 0; j < EepromRecords; ++j)
        text += Hex2(j) + "H " + records.mid(j * RecordChars, RecordChars) + CrLf;
    return text;
}

bool TComU::SendRecord(const QByteArray &record)
{
    // An "=" left over from a record that timed out must not acknowledge this
    // one. Only the receiving side: a lone CR just sent may still be on its way.
    ComUnit->ResetReceive();
    ComUnit->SendChar('C');
    ComUnit->SendText(record);
    QByteArray reply;
    const bool timedOut = ComUnit->WaitFor(reply, '=', 1.0);
    if (timedOut)
        Application->ShowMessage(QStringLiteral("Time out ") + QString::fromLatin1(record));
    ComUnit->Pause(0.5);
    return !timedOut;
}

void TComU::CalcCrystal(const QString &measured, const QByteArray &registers, Extended &factor)
{
    const std::string regs = registers.toStdString();
    const Extended mhz = si57x::ParseDecimal(measured.toLatin1().toStdString(), SystemDecimalSeparator());
    const Extended fxtal = si57x::CrystalHz(mhz, regs);
    SetStatus(QStringLiteral("Fosc : ")
              + QString::fromStdString(si57x::FormatDecimal(fxtal / 1000000.0L, SystemDecimalSeparator()))
              + QStringLiteral(" MHz"));
    factor = si57x::ScaleFactor(regs, fxtal);
}

void TComU::Button3Click()
{
    for (const TOscillatorSet &set : Sets) {
        ComUnit->SendText(set.startCommand);
        QString entry = QString::fromLatin1(set.defaultEntry);
        const bool entered = Application->InputQuery(QStringLiteral("Input actual freqency in MHz "),
                                                     QStringLiteral(" "), entry);
        if (Application->Terminated())
            return;
        Extended &factor = this->*set.factor;
        if (entered) {
            const si57x::MeasurementCheck check =
                si57x::CheckMeasurement(entry.toLatin1().toStdString(), SystemDecimalSeparator(), set.registers);
            if (check.fault) {
                Application->ShowMessage(QStringLiteral("Invalid frequency: ") + entry + QLatin1Char('\n')
                                         + QString::fromStdString(*check.fault));
                return;
            }
            CalcCrystal(entry, set.registers, factor);
        } else if (factor == 0) {
            // Nothing measured yet: a correction now would program RFREQ 0.
            continue;
        }

        QByteArray texts[5];
        for (int i = 0; i < 5; ++i)
            texts[i] = QByteArray::fromStdString(si57x::RfreqHex9(factor, set.frequencies[i].hz));
        for (int i = 0; i < 5; ++i)
            this->*set.frequencies[i].text = texts[i];
        ComUnit->SendText(set.correctionPrefix + QByteArray(set.registers).left(3) + texts[0] + CrLf);
        Application->ShowMessage(QString::fromLatin1(set.checkText));
        for (int i = 0; i < set.stepCount; ++i)
            this->*set.steps[i].text = QByteArray::fromStdString(si57x::RfreqHex8(factor, set.steps[i].hz));
    }
}

void TComU::WREEPClick()
{
    const QByteArray *texts[] = {&F40_300, &F39_700, &F40_400, &F40_360, &F40_050, &S40_10k,
                                 &S40_5k,  &S40_1k,  &F29_600, &F29_000, &F29_700, &F29_660,
                                 &F29_350, &S29_100k, &S29_10k, &S29_5k, &S29_1k};
    for (const QByteArray *text : texts) {
        if (text->isEmpty()) {
            // Empty texts would overwrite the radio's stored calibration.
            Application->ShowMessage(QStringLiteral("No calibration to write"));
            return;
        }
    }

    SetStatus(QStringLiteral("Writing to 563 EEPROM"));
    int timeOuts = 0;
    int written = 0;
    BeginProgress(int(std::count_if(std::begin(WriteRows), std::end(WriteRows),
                                    [](const TWriteRow &row) { return row.address != nullptr; })));
    for (const TWriteRow &row : WriteRows) {
        if (!row.address) {
            ComUnit->SendChar('\r');
            continue;
        }
        const QByteArray value = row.fixed ? QByteArray(row.fixed)
            : row.frequency                 ? Low32(this->*row.text)
                                            : this->*row.text;
        if (!SendRecord(Record(row.address, value)))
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
    ComUnit->SendText("C_S\r\n");
    ComUnit->ReadUntil(text, '\n', 1.0);
    Application->ShowMessage(QString::fromLatin1(text.mid(1, 40)));
    ComUnit->SendChar('\r');
    ComUnit->ReadUntil(text, '\n', 1.0);
    Application->ShowMessage(QString::fromLatin1(text));
    ComUnit->SendChar('\r');
    ComUnit->ReadUntil(text, '\n', 1.0);
    Application->ShowMessage(QString::fromLatin1(text));
}

void TComU::R_EEPClick()
{
    QByteArray reply;
    ComUnit->ResetLink();
    // Two lead characters, the records and the LF.
    FollowReplyProgress(2 + EepromRecords * RecordChars + 1);
    ComUnit->SendText("C_R\r\n");
    ComUnit->ReadUntil(reply, '\n', 2.0);
    StepProgress(int(ComUnit->RxTaken));
    if (reply.isEmpty())
        return;
    reply.remove(0, 2);
    SetStatus(QStringLiteral("Reading EEP"));
    int badRecord = -1;
    const QByteArray text = EepromDumpText(reply, &badRecord);
    if (text.isEmpty()) {
        // A short or garbled reply must not replace a good dump.
        if (badRecord >= 0)
            Application->ShowMessage(QStringLiteral("EEPROM reply garbled: record %1 is not 8 hex digits")
                                         .arg(QString::fromLatin1(Hex2(badRecord))));
        else
            Application->ShowMessage(QStringLiteral("EEPROM reply incomplete: %1 of %2 records")
                                         .arg(reply.size() / RecordChars)
                                         .arg(EepromRecords));
        return;
    }
    QSaveFile file(QStringLiteral("EEPdata.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        Application->ShowMessage(QStringLiteral("Cannot write EEPdata.txt: ") + file.errorString());
        return;
    }
    SetStatus(QStringLiteral("Reading EEP End"));
}

void TComU::RST_EEPClick()
{
    SetStatus(QStringLiteral(" Reseting EEProm"));
    const int total = EepromRecords + int(std::size(FactoryContents));
    int written = 0;
    BeginProgress(total);
    for (int i = 0; i < EepromRecords; ++i) {
        SendRecord(Record(Hex2(i), "FFFFFFFF"));
        StepProgress(++written);
    }
    for (const TFactoryRecord &row : FactoryContents) {
        SendRecord(Record(row.address, row.value));
        StepProgress(++written);
    }
    if (Application->Terminated())
        return;
    SetStatus(QStringLiteral(" Write to EEProm end"));
}
