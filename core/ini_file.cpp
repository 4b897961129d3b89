/*
 * Reads and rewrites profile files line by line. loadLines turns the whole file into UTF-8 lines,
 * and parseLine sorts each line into a section header, a key=value entry or anything else. Every
 * query walks those lines afresh and tracks whether it is inside the wanted section. Writers take
 * gWriteLock, load the lines, edit them in place so comments, blank lines and order survive, and
 * pass them to storeLines, which converts back to the narrow code page and replaces the file
 * through a temporary file and a rename.
 */
#include "core/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/encoding.h"
#include "core/error.h"

namespace quill {
namespace {

// Held across load, edit and store, so writes from threads of this process never interleave.
// Readers take no lock and depend on rename replacing the file in one piece.
std::mutex gWriteLock;  // serialises read-modify-write of every profile file

struct ParsedLine {
  enum Kind { Other, Section, Entry } kind = Other;
  std::string name;   // section name or key
  std::string value;  // entry value
};

// Blank lines and lines that start with ';' after trimming are Other. A '[' line is a Section only
// when a ']' follows it, and its name is trimmed: "[ Main ] x" gives Main, while "[Main" gives
// Other. An entry splits at the first '=', so a=b=c has key a and value b=c.
ParsedLine parseLine(const std::string& line) {
  ParsedLine p;
  std::string t = trimBlanks(line);
  if (t.empty() || t[0] == ';') return p;
  if (t[0] == '[') {
    size_t close = t.find(']');
    if (close != std::string::npos) {
      p.kind = ParsedLine::Section;
      p.name = trimBlanks(t.substr(1, close - 1));
    }
    return p;
  }
  size_t eq = t.find('=');
  if (eq == std::string::npos) return p;
  p.kind = ParsedLine::Entry;
  p.name = trimBlanks(t.substr(0, eq));
  p.value = trimBlanks(t.substr(eq + 1));
  // One matching pair of outer single or double quotes is removed, so 'a b' reads as a b. A lone
  // quote or a mismatched pair stays.
  if (p.value.size() >= 2 && (p.value.front() == '"' || p.value.front() == '\'') &&
      p.value.back() == p.value.front()) {
    p.value = p.value.substr(1, p.value.size() - 2);
  }
  return p;
}

}  // namespace

// Folds only ASCII A-Z, so the non-ASCII bytes of UTF-8 names must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string toUpperAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string trimBlanks(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' ||
                   text[e - 1] == '\n'))
    --e;
  return std::string(text.substr(b, e - b));
}

IniFile::IniFile(std::string path, mode_t createMode) : path_(std::move(path)), createMode_(createMode) {}

bool IniFile::exists() const { return access(path_.c_str(), F_OK) == 0; }

// A missing or unreadable file gives no lines. The text is split on LF and one trailing CR is
// dropped, so a CR LF b CR LF gives a and b. A final line break adds no empty line, because the
// loop stops when start reaches the end.
std::vector<std::string> IniFile::loadLines() const {
  std::vector<std::string> lines;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return lines;
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = narrowToUtf8(buf.str());
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

void IniFile::storeLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  std::string narrow = utf8ToNarrow(text);

  // An existing file keeps its permission bits, and createMode applies only to a new one. The
  // fchmod below sets the bits exactly, because open's mode passes through the umask.
  mode_t mode = createMode_;
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // The temporary file sits beside the target, so the rename stays within one file system. The pid
  // keeps processes apart, and gWriteLock keeps threads apart.
  std::string tmp = path_ + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw QuillError("Cannot write " + path_ + ": " + std::strerror(errno));
  fchmod(fd, mode);
  size_t done = 0;
  while (done < narrow.size()) {
    ssize_t n = ::write(fd, narrow.data() + done, narrow.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      unlink(tmp.c_str());
      throw QuillError("Cannot write " + path_ + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  // rename swaps the file in one step, so a reader sees either the old text or the new. On failure
  // the temporary file is removed.
  if (rename(tmp.c_str(), path_.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    throw QuillError("Cannot write " + path_ + ": " + std::strerror(err));
  }
}

// Returns the first matching key in file order. A section name that appears twice is searched in
// each occurrence, because every header resets inSection.
std::optional<std::string> IniFile::read(const std::string& section, const std::string& key) const {
  bool inSection = false;
  for (const auto& line : loadLines()) {
    ParsedLine p = parseLine(line);
    if (p.kind == ParsedLine::Section) {
      inSection = equalsNoCase(p.name, section);
    } else if (inSection && p.kind == ParsedLine::Entry && equalsNoCase(p.name, key)) {
      return p.value;
    }
  }
  return std::nullopt;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  auto v = read(section, key);
  return v ? *v : defaultValue;
}

std::vector<std::string> IniFile::sections() const {
  std::vector<std::string> result;
  for (const auto& line : loadLines()) {
    ParsedLine p = parseLine(line);
    if (p.kind == ParsedLine::Section) result.push_back(p.name);
  }
  return result;
}

std::vector<std::pair<std::string, std::string>> IniFile::entries(const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> result;
  bool inSection = false;
  for (const auto& line : loadLines()) {
    ParsedLine p = parseLine(line);
    if (p.kind == ParsedLine::Section) {
      inSection = equalsNoCase(p.name, section);
    } else if (inSection && p.kind == ParsedLine::Entry) {
      result.emplace_back(p.name, p.value);
    }
  }
  return result;
}

// Only the first section with this name is edited: the scan stops at its next header. An existing
// key keeps its own spelling and place and gets the new value. Otherwise the key goes after the
// section's last non-blank line, so [A], x=1, blank, [B] gains y=2 right after x=1. A missing
// section is appended, with a blank separator first when the file does not already end in one.
void IniFile::write(const std::string& section, const std::string& key, const std::string& value) {
  std::lock_guard lock(gWriteLock);
  std::vector<std::string> lines = loadLines();
  bool inSection = false;
  size_t sectionEnd = std::string::npos;  // index after the last line of the section
  for (size_t i = 0; i < lines.size(); ++i) {
    ParsedLine p = parseLine(lines[i]);
    if (p.kind == ParsedLine::Section) {
      if (inSection) break;
      inSection = equalsNoCase(p.name, section);
      if (inSection) sectionEnd = i + 1;
    } else if (inSection) {
      if (p.kind == ParsedLine::Entry && equalsNoCase(p.name, key)) {
        lines[i] = p.name + "=" + value;
        storeLines(lines);
        return;
      }
      if (!trimBlanks(lines[i]).empty()) sectionEnd = i + 1;
    }
  }
  if (sectionEnd == std::string::npos) {
    if (!lines.empty() && !trimBlanks(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + section + "]");
    lines.push_back(key + "=" + value);
  } else {
    lines.insert(lines.begin() + static_cast<long>(sectionEnd), key + "=" + value);
  }
  storeLines(lines);
}

void IniFile::deleteKey(const std::string& section, const std::string& key) {
  std::lock_guard lock(gWriteLock);
  std::vector<std::string> lines = loadLines();
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    ParsedLine p = parseLine(lines[i]);
    if (p.kind == ParsedLine::Section) {
      inSection = equalsNoCase(p.name, section);
    } else if (inSection && p.kind == ParsedLine::Entry && equalsNoCase(p.name, key)) {
      lines.erase(lines.begin() + static_cast<long>(i));
      storeLines(lines);
      return;
    }
  }
}

void IniFile::eraseSection(const std::string& section) {
  std::lock_guard lock(gWriteLock);
  std::vector<std::string> lines = loadLines();
  std::vector<std::string> kept;
  bool inSection = false;
  bool changed = false;
  for (const auto& line : lines) {
    ParsedLine p = parseLine(line);
    // The header sets inSection before the check, so the header is dropped along with its lines.
    // Every section of that name is removed.
    if (p.kind == ParsedLine::Section) inSection = equalsNoCase(p.name, section);
    if (inSection) {
      changed = true;
      continue;
    }
    kept.push_back(line);
  }
  if (changed) storeLines(kept);
}

}  // namespace quill
