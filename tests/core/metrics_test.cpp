/*
 * Checks the process-wide metrics Registry. It records each call by method, with a count, an error
 * count and a latency histogram, along with counters and gauges whose values come from callbacks.
 * The registry renders these as Prometheus text and as a flat list of samples. A small parser
 * reads the text back and insists that every sample follows a TYPE line for its family. The
 * fixture resets the registry before and after each test so that counts do not carry over.
 */
#include "core/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace quill::metrics {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The samples of a Prometheus text, by name with labels; every sample must
// belong to a family declared by a TYPE line before it.
std::map<std::string, double> parse(const std::string& text) {
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // A blank line anywhere in the text fails the test.
    EXPECT_FALSE(line.empty());
    // rfind with position 0 is a starts-with test.
    if (line.rfind("# HELP ", 0) == 0) continue;
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream t(line.substr(7));
      std::string name, type;
      t >> name >> type;
      types[name] = type;
      continue;
    }
    // The value is taken after the last space, so a label value that holds spaces stays in the
    // key.
    size_t space = line.rfind(' ');
    EXPECT_NE(space, std::string::npos) << line;
    std::string key = line.substr(0, space);
    std::string family = key.substr(0, key.find('{'));
    // Histogram suffixes are stripped only while the name has no TYPE of its own. For example
    // "quill_call_duration_seconds_bucket" maps to "quill_call_duration_seconds", while
    // "quill_calls_total" is found at once.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      std::string s = suffix;
      if (!types.count(family) && family.size() > s.size() && family.compare(family.size() - s.size(), s.size(), s) == 0)
        family = family.substr(0, family.size() - s.size());
    }
    EXPECT_TRUE(types.count(family)) << "no TYPE for " << line;
    samples[key] = std::stod(line.substr(space + 1));
  }
  return samples;
}

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override { Registry::processWide().reset(); }
  void TearDown() override { Registry::processWide().reset(); }
  // Bound once to the shared registry, so every test writes to the same object that SetUp and
  // TearDown reset.
  Registry& r = Registry::processWide();
};

TEST_F(MetricsTest, CallsLandInTheirLatencyBucketsAndTheTextReadsBack) {
  // Buckets are cumulative. The 500 µs call counts from le=0.001 up, the 30 ms call first counts
  // at 0.05, so 0.025 still reads 1, and the 20 s call shows only in +Inf. The sum is 0.0005 +
  // 0.03 + 20 = 20.0305.
  r.callDone("ExecuteSQL", microseconds(500), false);   // <= 0.001
  r.callDone("ExecuteSQL", milliseconds(30), true);     // <= 0.05
  r.callDone("ExecuteSQL", std::chrono::seconds(20), false);  // over every bound
  r.callDone("Login", milliseconds(2), false);
  r.billsSaved.add(3);
  // The gauge is rendered under the name "quill_clients_connected", and its value comes from the
  // callback.
  r.setGauge("clients_connected", "Clients.", [] { return 7.0; });

  auto s = parse(r.prometheusText());
  EXPECT_EQ(s["quill_calls_total{method=\"ExecuteSQL\"}"], 3);
  EXPECT_EQ(s["quill_call_errors_total{method=\"ExecuteSQL\"}"], 1);
  EXPECT_EQ(s["quill_calls_total{method=\"Login\"}"], 1);
  EXPECT_EQ(s["quill_call_errors_total{method=\"Login\"}"], 0);
  EXPECT_EQ(s["quill_call_duration_seconds_bucket{method=\"ExecuteSQL\",le=\"0.001\"}"], 1);
  EXPECT_EQ(s["quill_call_duration_seconds_bucket{method=\"ExecuteSQL\",le=\"0.025\"}"], 1);
  EXPECT_EQ(s["quill_call_duration_seconds_bucket{method=\"ExecuteSQL\",le=\"0.05\"}"], 2);
  EXPECT_EQ(s["quill_call_duration_seconds_bucket{method=\"ExecuteSQL\",le=\"10\"}"], 2);
  EXPECT_EQ(s["quill_call_duration_seconds_bucket{method=\"ExecuteSQL\",le=\"+Inf\"}"], 3);
  EXPECT_EQ(s["quill_call_duration_seconds_count{method=\"ExecuteSQL\"}"], 3);
  EXPECT_NEAR(s["quill_call_duration_seconds_sum{method=\"ExecuteSQL\"}"], 20.0305, 1e-6);
  EXPECT_EQ(s["quill_bills_saved_total"], 3);
  EXPECT_EQ(s["quill_clients_connected"], 7);
  EXPECT_GT(s["quill_process_resident_memory_bytes"], 0);
  // These counters are never touched in this test, yet each still appears as a sample.
  for (const char* counter : {"quill_log_lines_total", "quill_database_lock_waits_total",
                              "quill_connections_refused_total", "quill_logins_failed_total"})
    EXPECT_EQ(s.count(counter), 1u) << counter;
}

TEST_F(MetricsTest, LabelValuesAreEscaped) {
  r.callDone("a\"b\\c\nd", milliseconds(1), false);
  std::string text = r.prometheusText();
  // A quote becomes \", a backslash \\, and a newline \n inside the label value.
  EXPECT_NE(text.find("quill_calls_total{method=\"a\\\"b\\\\c\\nd\"} 1\n"), std::string::npos) << text;
}

TEST_F(MetricsTest, SamplesCarryTheSameFiguresWithoutBuckets) {
  r.callDone("GetZT", milliseconds(4), true);
  r.loginsFailed.add();
  std::map<std::string, double> byName;
  // Sample names drop the quill_ prefix that the text carries.
  for (const Sample& s : r.samples()) byName[s.name] = s.value;
  EXPECT_EQ(byName["calls_total{method=\"GetZT\"}"], 1);
  EXPECT_EQ(byName["call_errors_total{method=\"GetZT\"}"], 1);
  EXPECT_EQ(byName["logins_failed_total"], 1);
  EXPECT_NEAR(byName["call_duration_seconds_sum{method=\"GetZT\"}"], 0.004, 1e-9);
  for (const auto& [name, value] : byName) EXPECT_EQ(name.find("_bucket"), std::string::npos) << name;
  // A gauge set to nothing is gone.
  r.setGauge("x", "X.", [] { return 1.0; });
  // Setting a gauge again with empty help and no callback removes it from the text.
  r.setGauge("x", "", nullptr);
  EXPECT_EQ(r.prometheusText().find("quill_x"), std::string::npos);
}

}  // namespace
}  // namespace quill::metrics
