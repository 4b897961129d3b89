// libFuzzer target: any text a client sends is parsed and translated against
// a catalogue (tables, a view, a procedure) the way a prepared batch is, and
// as the select list and the condition of a query: it ends in a translation
// or a SqlException, never a crash, a hang or unbounded recursion.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/temp_dir.h"
#include "tsql/error.h"
#include "tsql/instance.h"

namespace {

using namespace quill::tsql;

// One instance and session for the whole run, with the objects the
// translations resolve.
Session& session() {
  // Made first, so it goes last at exit, after the instance on its files.
  static quill::testing::TempDir dir("translator-fuzz");
  static std::shared_ptr<Instance> instance;
  static std::unique_ptr<Session> s;
  if (!s) {
    instance = Instance::open(dir.path() + "/Data");
    Credentials c;
    c.integrated = true;
    s = instance->connect(c);
    CollectingSink sink;
    s->execute("create database f", sink);
    s->execute("use f", sink);
    s->execute("create table t (a int primary key, b varchar(20), c decimal(18,4), d datetime, e float, f nvarchar(max))",
               sink);
    s->execute("create table u (a int identity(1,1), t_a int, g money)", sink);
    s->execute("create view v as select a, b from t", sink);
    s->execute("create procedure p @x int = 0 as select a from t where a = @x", sink);
  }
  return *s;
}

void prepare(const std::string& text) {
  try {
    session().prepare(text, {{"@p", TypeInfo::of(SqlType::Int), Value(), ParamDirection::Input}});
  } catch (const SqlException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  prepare(text);
  prepare("select " + text + " from t join u on u.t_a = t.a");
  prepare("select a from t where " + text);
  return 0;
}
