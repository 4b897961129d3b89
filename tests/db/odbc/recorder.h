#pragma once
// Test helper: everything a driver hands to a ResultReceiver, as lines of
// text, so that two drivers' answers to the same call can be compared.
// An error's state is left out: FreeTDS's ODBC driver does not report it.

#include <sstream>
#include <string>
#include <vector>

#include "db/driver.h"

namespace quill::testing {

class Recorder : public db::ResultReceiver {
 public:
  void rowCount(int64_t count) override { lines.push_back("count " + std::to_string(count)); }
  void beginResultSet(const std::vector<db::FieldDef>& fields) override {
    std::ostringstream line;
    line << "fields";
    for (const auto& f : fields) {
      line << ' ' << f.name << ':' << db::fieldTypeName(f.type) << ':' << f.size << ':' << f.precision << ':'
           << f.scale;
      if (f.required) line << ":req";
      if (f.readOnly) line << ":ro";
    }
    lines.push_back(line.str());
    columns_ = fields.size();
  }
  void row(const db::DriverRow& row) override {
    std::string line = "row";
    for (size_t i = 0; i < columns_; ++i) {
      line.push_back(' ');
      line.append(row.value(i).debugString());
    }
    lines.push_back(line);
  }
  void endResultSet() override { lines.push_back("end"); }
  void message(const db::DbMessage& m) override { lines.push_back("message " + std::to_string(m.number) + " " + m.text); }
  void error(const db::DbMessage& e) override {
    lines.push_back("error " + std::to_string(e.number) + " " + std::to_string(e.severity) + " " + e.text);
  }
  std::string text() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  std::vector<std::string> lines;

 private:
  size_t columns_ = 0;
};

}  // namespace quill::testing
