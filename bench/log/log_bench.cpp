// Lines per second through TLogManager::AddLine: 1 and 8 threads adding lines
// at once, with an ASCII and a Chinese text (the latter pays the conversion
// to the narrow code page). Each run logs into a fresh folder below /tmp.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "log/log_manager.h"
#include "tests/temp_dir.h"

namespace {

std::unique_ptr<quill::TLogManager> gManager;
std::unique_ptr<quill::testing::TempDir> gFolder;

void setUp(const benchmark::State&) {
  gFolder = std::make_unique<quill::testing::TempDir>("logbench");
  gManager = std::make_unique<quill::TLogManager>(gFolder->path(), "bench archive password");
}

void tearDown(const benchmark::State&) {
  gManager.reset();
  gFolder.reset();
}

void addLines(benchmark::State& state, const std::string& text) {
  std::string tag = "admin@pc-" + std::to_string(state.thread_index()) + "@192.168.1.20";
  for (auto _ : state) gManager->AddLine(tag, text);
  state.SetItemsProcessed(state.iterations());
}

void BM_AddLineAscii(benchmark::State& state) {
  addLines(state, "exec p_GetBillList;1 @nVchType=11, @szBeginDate='2024-03-01', "
                  "@szEndDate='2024-03-31', @nStoreID=3");
}

void BM_AddLineChinese(benchmark::State& state) {
  addLines(state, "select * from 单据 where 摘要 like '%退货%' and 日期 >= '2024-03-01'");
}

BENCHMARK(BM_AddLineAscii)->Setup(setUp)->Teardown(tearDown)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_AddLineChinese)->Setup(setUp)->Teardown(tearDown)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
