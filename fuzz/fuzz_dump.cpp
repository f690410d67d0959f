// The dump file's text from the records of a "C_R" reply: whatever the
// controller sent, either nothing (too short, or a record that is not hex)
// or exactly 160 numbered lines holding, in order, the 1280 bytes before the
// reply's closing LF, every one a hex digit.

#include "console/procedures.h"
#include "fuzz/Require.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

constexpr int LineChars = 4 + RecordChars + 2;  // "jjH " + record + CR LF

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // No copy: a read past the reply's end lands outside the fuzzer's buffer.
    const QByteArray records = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    int badRecord = -2;
    const QByteArray text = EepromDumpText(records, &badRecord);

    const qsizetype end = records.endsWith('\n') ? records.size() - 1 : records.size();
    if (end < EepromRecords * RecordChars) {
        FUZZ_REQUIRE(text.isEmpty() && badRecord == -1);
        return 0;
    }
    const QByteArray body = records.mid(end - EepromRecords * RecordChars, EepromRecords * RecordChars);
    const qsizetype firstBad = std::find_if(body.begin(), body.end(), [](char c) {
                                   return !std::isxdigit(static_cast<unsigned char>(c));
                               }) - body.begin();
    if (firstBad < body.size()) {
        FUZZ_REQUIRE(text.isEmpty() && badRecord == int(firstBad / RecordChars));
        return 0;
    }
    FUZZ_REQUIRE(badRecord == -1);
    FUZZ_REQUIRE(text.size() == EepromRecords * LineChars);
    static const char Hex[] = "0123456789ABCDEF";
    for (int j = 0; j < EepromRecords; ++j) {
        const char *line = text.constData() + j * LineChars;
        FUZZ_REQUIRE(line[0] == Hex[j >> 4] && line[1] == Hex[j & 0xF]);
        FUZZ_REQUIRE(line[2] == 'H' && line[3] == ' ');
        FUZZ_REQUIRE(QByteArray(line + 4, RecordChars) == body.mid(j * RecordChars, RecordChars));
        FUZZ_REQUIRE(line[4 + RecordChars] == '\r' && line[5 + RecordChars] == '\n');
    }
    return 0;
}
