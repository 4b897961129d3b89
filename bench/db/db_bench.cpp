// The data layer over the embedded engine: a result of 100,000 rows x 10
// columns read through a Query (each value copied once into the data set,
// then read in place as the packet writer does) against reading the same
// batch straight from the engine's stream; and the per-call cost of a
// stored procedure as ExecuteProc makes it (refresh, assign, call) against
// the engine's own call.
//
//   build/bench/db/db_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>

#include "bench/db/rows100k.h"
#include "db/query.h"
#include "db/stored_proc.h"

namespace quill {
namespace {

constexpr int kRows = testing::kRows100k;
constexpr const char* kSelect =
    "select id, code, name, qty, price, total, billdate, audited, note, kind from rows100k";

testing::DbTestHome& home() {
  static testing::DbTestHome h({"bench"});
  static bool filled = [] {
    testing::fillRows100k(h, "bench");
    h.run(
        "create procedure p_one @id int, @qty decimal(18,4), @out decimal(18,4) output as\n"
        "  set @out = @qty * 2\n"
        "  return @id",
        "bench");
    return true;
  }();
  (void)filled;
  return h;
}

void configure(db::Connection& c) {
  c.setDriver(db::driverFor("embedded", home().path()));
  c.setProperty("Initial Catalog", "bench");
  c.setProperty("User Id", "sa");
  c.setProperty("PASSWORD", testing::kTestPassword);
  c.setCommandTimeout(0);
  c.open();
}

// What the packet writer does with each value: look at it.
size_t touch(const Variant& v) { return static_cast<size_t>(v.type()); }

void BM_QueryOpenAndRead(benchmark::State& state) {
  db::Connection c;
  configure(c);
  db::Query q(&c);
  q.setEnableBCD(state.range(0) == 0);
  q.setCommandTimeout(0);
  q.sql().push_back(kSelect);
  size_t sum = 0;
  for (auto _ : state) {
    q.close();
    q.open();
    for (; !q.eof(); q.next())
      for (size_t f = 0; f < 10; ++f) sum += touch(q.value(f));
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["bytes/row"] = static_cast<double>(sizeof(Variant) * 10);
}
BENCHMARK(BM_QueryOpenAndRead)->Arg(0)->Arg(1)->ArgName("bcdOff")->Unit(benchmark::kMillisecond);

// The engine alone: every value read from the stream into a Value.
class ReadingSink : public tsql::ResultSink {
 public:
  void row(const tsql::RowReader& row) override {
    for (size_t i = 0; i < row.size(); ++i) sum += row.value(i).isNull() ? 0 : 1;
  }
  size_t sum = 0;
};

void BM_EngineStreamOnly(benchmark::State& state) {
  auto session = home().session("bench");
  ReadingSink sink;
  for (auto _ : state) session->execute(kSelect, sink);
  benchmark::DoNotOptimize(sink.sum);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_EngineStreamOnly)->Unit(benchmark::kMillisecond);

void BM_StoredProcRefreshAssignCall(benchmark::State& state) {
  db::Connection c;
  configure(c);
  db::StoredProc sp(&c);
  sp.setProcedureName("p_one;1");
  int i = 0;
  for (auto _ : state) {
    sp.refreshParameters();
    sp.parameters().paramByName("@id").setValue(Variant(int32_t{++i}));
    sp.parameters().paramByName("@qty").setValue(Variant(1.5));
    sp.execProc();
    benchmark::DoNotOptimize(sp.parameters()[0].value());
  }
}
BENCHMARK(BM_StoredProcRefreshAssignCall)->Unit(benchmark::kMicrosecond);

void BM_EngineCallOnly(benchmark::State& state) {
  auto session = home().session("bench");
  tsql::ResultSink sink;
  int i = 0;
  for (auto _ : state) {
    std::vector<tsql::Parameter> params{
        {"@id", tsql::TypeInfo::of(tsql::SqlType::Int), tsql::Value::integer(++i), tsql::ParamDirection::Input},
        {"@qty", tsql::TypeInfo::of(tsql::SqlType::Float), tsql::Value::floating(1.5), tsql::ParamDirection::Input},
        {"@out", tsql::TypeInfo::decimal(18, 4), tsql::Value(), tsql::ParamDirection::InputOutput}};
    benchmark::DoNotOptimize(session->callProcedure("p_one;1", params, sink));
  }
}
BENCHMARK(BM_EngineCallOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quill

BENCHMARK_MAIN();
