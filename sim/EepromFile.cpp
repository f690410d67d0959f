/*
 * Turns the record array into fixed-width text and back, and moves that text to and from disk.
 * Saving formats all of it in memory before a file is opened. Loading reads the whole file first,
 * then walks it line by line, and a line's position fixes the address it must carry. Failures are
 * reported by the return value, with a text in *error unless that pointer is null.
 */
#include "sim/EepromFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// The high digit indexes the table directly, so address must lie in 0 to 255; 159 gives "9F".
std::string AddressText(int address) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[address >> 4], digits[address & 0xF]};
}

}  // namespace

std::string FormatEepromFile(const Eeprom& records) {
  std::string text;
  // 14 is the length of one line: 2 digits, "H ", 8 characters, CR LF.
  text.reserve(RecordCount * 14);
  for (int i = 0; i < RecordCount; ++i) {
    text += AddressText(i) + "H " + records[static_cast<std::size_t>(i)] + "\r\n";
  }
  return text;
}

LoadResult LoadEepromFile(const std::string& path, Eeprom& records, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    if (errno == ENOENT) return LoadResult::Missing;
    if (error) *error = path + ": " + std::strerror(errno);
    return LoadResult::Invalid;
  }
  std::string text;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  const bool readFailed = std::ferror(f) != 0;
  std::fclose(f);
  if (readFailed) {
    if (error) *error = path + ": read error";
    return LoadResult::Invalid;
  }

  // Filled apart from records, so a file that fails halfway leaves the caller's data as it was.
  Eeprom loaded;
  std::size_t pos = 0;
  int index = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // The CR is optional here, and the last line may lack its LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto fail = [&](const std::string& why) {
      if (error) *error = path + ": line " + std::to_string(index + 1) + ": " + why;
      return LoadResult::Invalid;
    };
    if (index >= RecordCount) return fail("more than 160 lines");
    if (line.size() != 12 || line.compare(0, 4, AddressText(index) + "H ") != 0) {
      return fail("expected \"" + AddressText(index) + "H \" and 8 characters");
    }
    loaded[static_cast<std::size_t>(index)] = line.substr(4);
    ++index;
  }
  if (index != RecordCount) {
    if (error) *error = path + ": " + std::to_string(index) + " lines, expected 160";
    return LoadResult::Invalid;
  }
  records = loaded;
  return LoadResult::Loaded;
}

bool SaveEepromFile(const std::string& path, const Eeprom& records, std::string* error) {
  const std::string temp = path + ".tmp";
  const std::string text = FormatEepromFile(records);
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f != nullptr;
  if (ok) {
    ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the expression so that it runs even after a short write.
    ok = (std::fclose(f) == 0) && ok;
  }
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    if (error) *error = path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
  }
  return ok;
}

}  // namespace sim
