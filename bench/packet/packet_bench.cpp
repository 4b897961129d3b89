// Data packets of 100,000 rows x 10 mixed columns: writing, reading, and
// the level-1 compression of OpenProcNew against zlib's own.
//
//   build/bench/packet/packet_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>

#include <zlib.h>

#include "core/ole_date.h"
#include "db/memory_data_set.h"
#include "exec/zlib_block.h"
#include "packet/packet_reader.h"
#include "packet/packet_writer.h"

namespace quill {
namespace {

using db::FieldType;

constexpr int kRows = 100000;

// Builds a field definition. Size, precision and scale default to 0, so integer, float, date and
// boolean fields need only a name and a type.
db::FieldDef field(const char* name, FieldType type, int size = 0, int precision = 0, int scale = 0) {
  db::FieldDef def;
  def.name = name;
  def.type = type;
  def.size = size;
  def.precision = precision;
  def.scale = scale;
  return def;
}

// A bill-row-like result set: integers, texts (some Chinese, some to
// escape, some NULL), a decimal, a double, money, a date-time, a boolean.
const db::MemoryDataSet& rows() {
  // Built once, on the first call, through a function-local static. Every benchmark therefore sees
  // the same 100,000 rows, and the cost of building them stays outside the timed loops.
  static const db::MemoryDataSet set = [] {
    db::MemoryDataSet s({field("ID", FieldType::ftInteger), field("Code", FieldType::ftString, 20),
                         field("Name", FieldType::ftString, 40), field("Qty", FieldType::ftBCD, 0, 18, 4),
                         field("Price", FieldType::ftFloat), field("Total", FieldType::ftCurrency),
                         field("BillDate", FieldType::ftDateTime), field("Audited", FieldType::ftBoolean),
                         field("SizeId", FieldType::ftSmallint), field("Comment", FieldType::ftString, 60)});
    // Each row's date is this start plus i/97.0 days, so row 97 falls exactly one day after row 0.
    double start = toOleDate(DateTime{2024, 1, 1, 8, 0, 0, 0});
    for (int i = 0; i < kRows; ++i) {
      // The comment is empty on every 7th row and gets " <A&B>" when i is a multiple of 5: i=10
      // gives "备注 10 <A&B>", while i=7 gives "". Rows that are multiples of 11 hold NULL instead,
      // so row 77 is NULL rather than empty.
      std::string comment = i % 7 == 0 ? "" : "备注 " + std::to_string(i % 1000) + (i % 5 ? "" : " <A&B>");
      s.append({Variant(i + 1), Variant("SP" + std::to_string(100000 + i)),
                Variant("男式休闲鞋 款" + std::to_string(i % 500)),
                Variant::decimal(Decimal{(i % 2000) * 25, 2}), Variant(19.99 + i % 300),
                Variant::currencyScaled(int64_t{i} * 12345), Variant::date(start + i / 97.0),
                Variant(i % 3 == 0), Variant::integer(VarType::I2, i % 40),
                i % 11 == 0 ? Variant::null() : Variant(comment)});
    }
    return s;
  }();
  return set;
}

const std::vector<uint8_t>& packetBytes() {
  // The packet is written once by writeDataSetPacket, and the read and compression benchmarks
  // share these bytes, so none of them times the writing.
  static const std::vector<uint8_t> bytes = packet::writeDataSetPacket(rows(), false);
  return bytes;
}

void BM_WritePacket(benchmark::State& state) {
  // A copy of the shared set, because first() moves its cursor. first() is called before each
  // write so that every iteration starts from the first row.
  db::MemoryDataSet set = rows();
  size_t bytes = 0;
  for (auto _ : state) {
    set.first();
    std::vector<uint8_t> packet = packet::writePacket(set);
    bytes = packet.size();
    benchmark::DoNotOptimize(packet.data());
  }
  // bytes holds the size of the last packet. Every iteration writes the same set, so that size
  // stands for all of them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["packet_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WritePacket)->Unit(benchmark::kMillisecond);

void BM_ReadPacket(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = packetBytes();
  for (auto _ : state) {
    packet::PacketContents read = packet::readPacket(bytes.data(), bytes.size());
    // rowCount goes to DoNotOptimize so that the parse cannot be dropped as unused.
    benchmark::DoNotOptimize(read.data.rowCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadPacket)->Unit(benchmark::kMillisecond);

void BM_ZlibBlockOfPacket(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = packetBytes();
  size_t out = 0;
  for (auto _ : state) {
    std::vector<uint8_t> block = exec::zlibBlock(bytes);
    out = block.size();
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  // The size of the last block, for comparison with the compressed_bytes counter of
  // BM_Compress2Level1.
  state.counters["compressed_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_ZlibBlockOfPacket)->Unit(benchmark::kMillisecond);

// The reference: zlib's one-call compression at level 1 of the same bytes.
void BM_Compress2Level1(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = packetBytes();
  // The buffer is sized once with compressBound. size is reset before each call because compress2
  // overwrites it with the compressed length.
  std::vector<uint8_t> out(compressBound(bytes.size()));
  uLongf size = 0;
  for (auto _ : state) {
    size = out.size();
    compress2(out.data(), &size, bytes.data(), bytes.size(), 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["compressed_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Compress2Level1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quill

// Supplies main, which parses flags such as --benchmark_min_time.
BENCHMARK_MAIN();
