/*
 * Turns each --set argument into a known setting and a checked value, then writes them all. Every
 * argument is matched against kSettings, its value is taken from the text after '=' or, for a
 * secret, from the next input line, then trimmed and checked by checkValue, which may also rewrite
 * it to a canonical form. Only when every argument has passed does the second loop write anything,
 * sending each value to a writer chosen by its Kind.
 */
#include "host/settings_command.h"

#include <istream>
#include <ostream>

#include "core/encoding.h"
#include "core/ini_file.h"
#include "host/config.h"
#include "remote/remote_connection.h"
#include "remote/remote_settings.h"

namespace quill {
namespace {

// The kind picks the check in checkValue and, for the three secret kinds, where the value comes
// from and which writer stores it.
enum class Kind { Text, Flag, Timeout, Switch, Port, Alias, DatabaseSecret, RegistrationSecret, ArchiveSecret };

struct Setting {
  const char* key;
  Kind kind;
};

const Setting kSettings[] = {
    {kKeyDBServerName, Kind::Text},
    {kKeyLoginName, Kind::Text},
    {kKeyWindowsSecurity, Kind::Flag},
    {kKeyCommandTimeout, Kind::Timeout},
    {kKeyAddress, Kind::Text},
    {kKeySerName, Kind::Alias},
    {kKeyAutoConnect, Kind::Switch},
    {remote::kKeyDirectoryPort, Kind::Port},
    {remote::kKeyDefaultDirectoryAddress, Kind::Text},
    {kKeyDBPassword, Kind::DatabaseSecret},
    {kKeyPassword, Kind::RegistrationSecret},
    {kKeyLogArchivePassword, Kind::ArchiveSecret},
};

bool isSecret(Kind kind) {
  return kind == Kind::DatabaseSecret || kind == Kind::RegistrationSecret || kind == Kind::ArchiveSecret;
}

bool hasControlCharacters(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool wholeNumberIn(const std::string& text, long low, long high) {
  // Nine digits at most keeps std::stol within range of any long, since 999999999 is below 2^31.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  long v = std::stol(text);
  return v >= low && v <= high;
}

struct Assignment {
  const Setting* setting;
  std::string value;
};

// The value as it is stored, or an error text.
bool checkValue(const Setting& s, std::string& value, std::string& error) {
  if (hasControlCharacters(value)) {
    error = std::string(s.key) + ": control characters are not allowed";
    return false;
  }
  switch (s.kind) {
    case Kind::Flag:
      if (equalsNoCase(value, "true")) value = "True";
      else if (equalsNoCase(value, "false")) value = "False";
      else error = std::string(s.key) + ": true or false";
      break;
    case Kind::Timeout:
      if (!wholeNumberIn(value, 0, 2000)) error = std::string(s.key) + ": a whole number of seconds, 0 to 2000";
      else value = std::to_string(std::stol(value));
      break;
    case Kind::Switch:
      if (value != "0" && value != "1") error = std::string(s.key) + ": 0 or 1";
      break;
    case Kind::Port:
      if (!wholeNumberIn(value, 1, 65535)) error = std::string(s.key) + ": a port, 1 to 65535";
      else value = std::to_string(std::stol(value));
      break;
    case Kind::Alias:
      // The length counted is that of the narrow code page bytes, not the UTF-8 bytes; a value no
      // longer than kMinAliasBytesRefused is refused.
      if (utf8ToNarrow(value).size() <= remote::kMinAliasBytesRefused)
        error = std::string(s.key) + ": " + remote::kAliasTooShort;
      break;
    // Text and the secrets pass with only the control-character check.
    default:
      break;
  }
  // `error` doubles as the result, so callers must pass it in empty.
  return error.empty();
}

}  // namespace

int runSetCommand(const std::vector<std::string>& assignments, std::istream& in, std::ostream& out,
                  std::ostream& err) {
  std::vector<Assignment> planned;
  for (const std::string& text : assignments) {
    // With no '=' the position is npos and substr takes the whole text, so a bare "DBPassword"
    // still yields its key.
    size_t eq = text.find('=');
    std::string key = trimBlanks(text.substr(0, eq));
    const Setting* setting = nullptr;
    // The loop does not stop at a match; the last matching entry wins.
    for (const Setting& s : kSettings)
      if (equalsNoCase(key, s.key)) setting = &s;
    if (!setting) {
      err << "quillfzs: --set: unknown setting '" << key << "'\n";
      return 2;
    }
    std::string value;
    if (isSecret(setting->kind)) {
      if (eq != std::string::npos) {
        err << "quillfzs: --set: " << setting->key << " is a secret: give --set " << setting->key
            << " and type the value on standard input\n";
        return 2;
      }
      // Each secret takes the next line, so several secrets read their lines in the order they
      // were named.
      if (!std::getline(in, value)) {
        err << "quillfzs: --set: no line on standard input for " << setting->key << "\n";
        return 2;
      }
      // A line typed with CRLF endings loses the CR before trimming.
      if (!value.empty() && value.back() == '\r') value.pop_back();
    } else {
      if (eq == std::string::npos) {
        err << "quillfzs: --set: " << setting->key << " needs KEY=VALUE\n";
        return 2;
      }
      value = text.substr(eq + 1);
    }
    value = trimBlanks(value);
    std::string error;
    if (!checkValue(*setting, value, error)) {
      err << "quillfzs: --set: " << error << "\n";
      return 2;
    }
    // Nothing has been written yet; any refusal above returns 2 with the files untouched.
    planned.push_back({setting, value});
  }
  // Writes follow the order of the arguments; a failure returns 1 but leaves the earlier writes in
  // place.
  try {
    for (const Assignment& a : planned) {
      switch (a.setting->kind) {
        case Kind::DatabaseSecret: writeDatabasePassword(a.value); break;
        case Kind::RegistrationSecret: remote::writeRegistrationPassword(a.value); break;
        case Kind::ArchiveSecret: writeLogArchivePassword(a.value); break;
        default: writeConfigKey(a.setting->key, a.value); break;
      }
      // For a secret only its file is named, never the value.
      if (isSecret(a.setting->kind)) out << a.setting->key << " set in " << secretsFilePath() << "\n";
      else out << a.setting->key << "=" << a.value << "\n";
    }
  } catch (const std::exception& e) {
    err << "quillfzs: --set: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quill
