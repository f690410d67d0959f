// The dump file's text from the records of a "C_R" reply: whatever the
// controller sent, either nothing (too short) or exactly 160 numbered lines
// holding the reply's first 1280 bytes in order.

#include "console/procedures.h"
#include "fuzz/Require.h"

#include <QByteArray>

#include <cstdint>

namespace {

constexpr int LineChars = 4 + RecordChars + 2;  // "jjH " + record + CR LF

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // No copy: a read past the reply's end lands outside the fuzzer's buffer.
    const QByteArray records = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray text = EepromDumpText(records);

    if (records.size() < EepromRecords * RecordChars) {
        FUZZ_REQUIRE(text.isEmpty());
        return 0;
    }
    FUZZ_REQUIRE(text.size() == EepromRecords * LineChars);
    static const char Hex[] = "0123456789ABCDEF";
    for (int j = 0; j < EepromRecords; ++j) {
        const char *line = text.constData() + j * LineChars;
        FUZZ_REQUIRE(line[0] == Hex[j >> 4] && line[1] == Hex[j & 0xF]);
        FUZZ_REQUIRE(line[2] == 'H' && line[3] == ' ');
        FUZZ_REQUIRE(QByteArray(line + 4, RecordChars) == records.mid(j * RecordChars, RecordChars));
        FUZZ_REQUIRE(line[4 + RecordChars] == '\r' && line[5 + RecordChars] == '\n');
    }
    return 0;
}
