// Saving an ordinary bill of 200 rows (each with three colour/size records
// and one unique code; every row with a Chinese comment) through the wire
// protocol on the demo account set, beside the first steps of it: decoding
// the four packets and building the batch. The engine's parse and
// translation of that batch, its run and a raw SQLite anchor are timed apart
// by bill_save_bench.
//
// Run: build/bench/bills/bill_bench --benchmark_repetitions=10
//      --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include "bench/bills/demo_server.h"
#include "bills/bill_batch.h"
#include "bills/bill_tables.h"

namespace quill::bills::bench {
namespace {

constexpr int kRows = 200;
constexpr int32_t kPmSave = 0, kStDraft = 0;

DemoServer& server() {
  static DemoServer* s = new DemoServer();  // lives to the end of the run
  return *s;
}

void BM_DecodeTables(benchmark::State& state) {
  Variant owner = saleOf(kRows, "decode");
  for (auto _ : state) {
    BillTables tables(owner);
    benchmark::DoNotOptimize(tables.header());
    benchmark::DoNotOptimize(tables.rows());
    benchmark::DoNotOptimize(tables.colorSize());
    benchmark::DoNotOptimize(tables.uniqueCodes());
  }
}
BENCHMARK(BM_DecodeTables)->Unit(benchmark::kMillisecond);

void BM_BuildBatch(benchmark::State& state) {
  Variant owner = saleOf(kRows, "build");
  BillTables tables(owner);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string batch = buildBillBatch(tables, kPmSave, kStDraft);
    bytes = batch.size();
    benchmark::DoNotOptimize(batch);
  }
  state.counters["batch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildBatch)->Unit(benchmark::kMillisecond);

// All the server does before the batch goes to the database: decoding the
// four packets and building the batch.
void BM_DecodeAndBuild(benchmark::State& state) {
  Variant owner = saleOf(kRows, "before");
  for (auto _ : state) {
    BillTables tables(owner);
    benchmark::DoNotOptimize(buildBillBatch(tables, kPmSave, kStDraft));
  }
}
BENCHMARK(BM_DecodeAndBuild)->Unit(benchmark::kMillisecond);

void BM_SaveOverTheWire(benchmark::State& state) {
  std::unique_ptr<rpc::Client> client = server().client();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string tag = "wire";
    Variant owner = saleOf(kRows, tag.append(std::to_string(n++)));
    state.ResumeTiming();
    rpc::CallResult r =
        client->call("ProcessBillDetail", {Variant(kPmSave), Variant(kStDraft), owner, Variant::null()});
    if (!r.ok || r.values.at(0).toInt32() <= 0) {
      state.SkipWithError(r.ok ? "the bill was rolled back" : r.description.c_str());
      break;
    }
  }
}
BENCHMARK(BM_SaveOverTheWire)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace quill::bills::bench

BENCHMARK_MAIN();
