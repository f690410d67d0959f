// A dump file picked for a restore: whatever the operator's file holds,
// either a fault that names a line and quotes nothing, or 160 records that,
// written back in the dump format, give the file again up to line ends and
// the case of the record digits.

#include "core/protocol.h"
#include "fuzz/Require.h"

#include <cstdint>
#include <string>

namespace {

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // No copy: a read past the file's end lands outside the fuzzer's buffer.
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const protocol::DumpFileCheck check = protocol::CheckDumpFile(text);

    if (!check.records) {
        FUZZ_REQUIRE(check.line >= 1 && check.line <= protocol::EepromRecords + 1);
        FUZZ_REQUIRE(check.fault.rfind("line " + std::to_string(check.line) + ": ", 0) == 0);
        for (char c : check.fault)
            FUZZ_REQUIRE(c >= 0x20 && c < 0x7F);
        return 0;
    }
    FUZZ_REQUIRE(check.line == 0 && check.fault.empty());
    std::string lf;   // the dump again, LF line ends
    std::string seen; // the input with CR LF made LF, digits upper-case
    for (int j = 0; j < protocol::EepromRecords; ++j) {
        const QByteArray &value = (*check.records)[std::size_t(j)];
        FUZZ_REQUIRE(value.size() == protocol::RecordChars);
        lf += (protocol::Hex2(j) + "H " + value + "\n").toStdString();
    }
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            seen += Upper(text[i]);
    if (!seen.empty() && seen.back() != '\n')
        seen += '\n';
    FUZZ_REQUIRE(seen == lf);
    return 0;
}
