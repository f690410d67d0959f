// The dump file's text from a "C_R" reply: whatever the controller sent,
// either no file (too short, no line end after the records, or a record
// that is not hex) or exactly 160 numbered lines holding, in order, the
// 1280 bytes before the reply's line end (LF, one CR before it removed),
// every one a hex digit.

#include "core/protocol.h"
#include "fuzz/Require.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

using protocol::DumpResult;
using protocol::EepromRecords;
using protocol::RecordChars;

constexpr int LineChars = 4 + RecordChars + 2; // "jjH " + record + CR LF

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // No copy: a read past the reply's end lands outside the fuzzer's buffer.
    const QByteArray reply = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const DumpResult dump = protocol::DumpFile(reply);

    qsizetype end = reply.size();
    const bool ended = end > 0 && reply[end - 1] == '\n';
    if (ended)
        --end;
    if (end > 0 && reply[end - 1] == '\r')
        --end;
    const qsizetype received = std::max<qsizetype>(end - protocol::DumpLeadChars, 0);
    if (received < EepromRecords * RecordChars) {
        FUZZ_REQUIRE(dump.kind == DumpResult::Incomplete && dump.text.isEmpty() && dump.badRecord == -1);
        FUZZ_REQUIRE(dump.records == int(received / RecordChars) && dump.records < EepromRecords);
        return 0;
    }
    if (!ended) {
        FUZZ_REQUIRE(dump.kind == DumpResult::Garbled && dump.unended && dump.text.isEmpty());
        return 0;
    }
    const QByteArray body = reply.mid(end - EepromRecords * RecordChars, EepromRecords * RecordChars);
    const qsizetype firstBad
        = std::find_if(body.begin(), body.end(), [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); })
        - body.begin();
    if (firstBad < body.size()) {
        FUZZ_REQUIRE(dump.kind == DumpResult::Garbled && dump.text.isEmpty());
        FUZZ_REQUIRE(dump.badRecord == int(firstBad / RecordChars));
        return 0;
    }
    FUZZ_REQUIRE(dump.kind == DumpResult::Ok && dump.badRecord == -1);
    FUZZ_REQUIRE(dump.text.size() == EepromRecords * LineChars);
    static const char Hex[] = "0123456789ABCDEF";
    for (int j = 0; j < EepromRecords; ++j) {
        const char *line = dump.text.constData() + j * LineChars;
        FUZZ_REQUIRE(line[0] == Hex[j >> 4] && line[1] == Hex[j & 0xF]);
        FUZZ_REQUIRE(line[2] == 'H' && line[3] == ' ');
        FUZZ_REQUIRE(QByteArray(line + 4, RecordChars) == body.mid(j * RecordChars, RecordChars));
        FUZZ_REQUIRE(line[4 + RecordChars] == '\r' && line[5 + RecordChars] == '\n');
    }
    return 0;
}
