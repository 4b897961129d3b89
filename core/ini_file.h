#pragma once
// Profile (INI) files as the server keeps them: sections of key=value lines,
// names matched without regard to ASCII letter case, the file in the narrow
// code page with CR LF line ends. Every call opens the file anew, so a change
// by any writer (or by hand) is seen by the next read. Writes replace the file
// atomically (temporary file and rename) under one process-wide lock.

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quill {

class IniFile {
 public:
  // createMode is the mode of a file that a write creates; an existing file
  // keeps its own mode.
  explicit IniFile(std::string path, mode_t createMode = 0644);

  const std::string& path() const { return path_; }

  // Values and names in UTF-8. A missing file, section or key reads as nothing.
  std::optional<std::string> read(const std::string& section, const std::string& key) const;
  std::string readString(const std::string& section, const std::string& key,
                         const std::string& defaultValue = {}) const;
  std::vector<std::string> sections() const;
  std::vector<std::pair<std::string, std::string>> entries(const std::string& section) const;
  bool exists() const;

  // Throw QuillError with the system's message when the file cannot be written.
  void write(const std::string& section, const std::string& key, const std::string& value);
  void deleteKey(const std::string& section, const std::string& key);
  void eraseSection(const std::string& section);

 private:
  std::vector<std::string> loadLines() const;
  void storeLines(const std::vector<std::string>& lines);

  std::string path_;
  mode_t createMode_;
};

bool equalsNoCase(std::string_view a, std::string_view b);
std::string toUpperAscii(std::string_view text);
std::string trimBlanks(std::string_view text);

}  // namespace quill
