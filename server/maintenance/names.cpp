/*
 * Checks the names clients give in maintenance calls and quotes texts for statements that take no
 * parameters. A database name is walked one UTF-8 code point at a time and refused at the first
 * character outside letters, digits, '_', '-' and the CJK ranges; only after that is its byte
 * length in the narrow code page checked, so a name failing both gets the character message. File
 * names are refused for separators, brackets, '..', control bytes, invalid UTF-8 or the register's
 * own name. Source paths must be absolute and name an existing regular file.
 */
#include "server/maintenance/names.h"

#include <filesystem>

#include "core/encoding.h"
#include "core/ini_file.h"
#include "server/maintenance/backup_register.h"

namespace quill::maintenance {
namespace {

// The code point of the UTF-8 sequence at text[i], advancing i; nothing
// for a malformed sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  // The lead byte picks the length: below 0x80 one byte, 0xF0 and up four, 0xE0 and up three,
  // anything else two, so a stray continuation byte gets length 2 and is then judged by
  // isValidUtf8 on those two bytes.
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (i + length > text.size() || !isValidUtf8(text.substr(i, length))) return std::nullopt;
  char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  // Example: 中 is E4 B8 AD; E4 & 0x0F gives 4, then (4 << 6) | 0x38 = 0x138, then (0x138 << 6) |
  // 0x2D = 0x4E2D.
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += length;
  return cp;
}

bool isChineseCharacter(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

bool isNameCharacter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         isChineseCharacter(c);
}

// Longer than the catalogue holds, or not representable in it.
bool overflowsNarrowColumn(std::string_view name) {
  // A name that changes when passed through the narrow code page holds a character the code page
  // cannot represent, so it is refused in the same way as an over-long one.
  return utf8ToNarrow(name).size() > kMaxNameBytes || throughNarrow(name) != name;
}

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

bool isSystemDatabase(std::string_view name) {
  for (const char* system : {"master", "tempdb", "model", "msdb"})
    if (equalsNoCase(name, system)) return true;
  return false;
}

std::optional<std::string> refuseDatabaseName(std::string_view name) {
  if (name.empty()) return "账套数据库名称不能为空。";
  if (isSystemDatabase(name)) return "不能使用系统数据库的名称 " + std::string(name) + "。";
  for (size_t i = 0; i < name.size();) {
    std::optional<char32_t> c = nextCodePoint(name, i);
    if (!c || !isNameCharacter(*c)) return "账套数据库名称只能由字母、数字、下划线、减号和汉字组成。";
  }
  if (overflowsNarrowColumn(name)) return "账套数据库名称不能超过50个字节。";
  return std::nullopt;
}

std::optional<std::string> refuseDisplayName(std::string_view name) {
  if (!isValidUtf8(name) || overflowsNarrowColumn(name)) return "账套名称不能超过50个字节。";
  return std::nullopt;
}

bool isPlainFileName(std::string_view name) {
  // Comparing with the trimmed form refuses a leading or trailing blank without changing the name.
  if (name.empty() || trimBlanks(name) != name) return false;
  if (name.find_first_of("/\\[]") != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (hasControlCharacter(name) || !isValidUtf8(name)) return false;
  return !equalsNoCase(name, kRegisterFileName);
}

std::optional<std::string> existingSourceFile(std::string_view clientPath) {
  std::string path(clientPath);
  for (char& c : path)
    if (c == '\\') c = '/';
  // After the swap, only a path beginning with '/' counts as absolute, so a relative name or a
  // drive-letter path such as C:/x is refused here.
  if (path.empty() || path.front() != '/' || hasControlCharacter(path)) return std::nullopt;
  std::error_code ec;
  // The error-code overload reports false instead of throwing for a missing or unreadable path; a
  // directory is refused too.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::string quotedText(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    // Doubling each quote keeps the whole text one literal: O'Brien becomes 'O''Brien'.
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

}  // namespace quill::maintenance
