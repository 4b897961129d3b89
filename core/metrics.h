#pragma once
// The process's running figures, as the operator's monitoring reads them
// (the `$stats` call and the metrics port): calls per method with their
// latency histogram and errors, counters the modules bump where the thing
// happens (bills saved, log lines, database lock waits, refused
// connections, failed logins), gauges that the host reads on demand
// (clients connected, the background queue) and the process's memory.
//
// Counting is lock-free (atomics); only the first call of a method name
// takes a lock. Method names come from the declared interface (plus the
// built-in `$` calls and "(unknown)"), so the set of names is bounded.
// Any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quill::metrics {

// Upper bounds of the latency histogram's buckets, in seconds (+Inf last,
// implied).
inline constexpr double kLatencyBounds[] = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                            0.25,  0.5,   1,    2.5,   5,    10};
inline constexpr size_t kLatencyBuckets = sizeof kLatencyBounds / sizeof kLatencyBounds[0];

class Counter {
 public:
  void add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t value() const { return value_.load(std::memory_order_relaxed); }
  void reset() { value_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

struct MethodFigures {
  std::string method;
  uint64_t calls = 0;
  uint64_t errors = 0;
  double seconds = 0;                    // sum of the calls' durations
  uint64_t buckets[kLatencyBuckets] = {};  // calls at or under each bound (cumulative)
};

// One figure as `$stats` lists it: "name" or "name{label=\"value\"}".
struct Sample {
  std::string name;
  double value = 0;
};

class Registry {
 public:
  static Registry& processWide();

  // One answered call of `method` that took `took`; failed when its answer
  // was an error.
  void callDone(std::string_view method, std::chrono::nanoseconds took, bool failed);

  Counter billsSaved;
  Counter logLines;
  Counter lockWaits;
  Counter connectionsRefused;
  Counter loginsFailed;

  // A figure read when asked for (name without the "quill_" prefix); a
  // second registration of the name replaces the first, an empty function
  // removes it.
  void setGauge(const std::string& name, const std::string& help, std::function<double()> read);

  std::vector<MethodFigures> methods() const;
  // Every figure in the Prometheus text format (version 0.0.4).
  std::string prometheusText() const;
  // The same figures as name/value pairs, histogram buckets left out.
  std::vector<Sample> samples() const;

  // Tests start from zero.
  void reset();

 private:
  struct Method {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> errors{0};
    std::atomic<uint64_t> nanoseconds{0};
    std::atomic<uint64_t> buckets[kLatencyBuckets] = {};  // per bucket, not cumulative
  };
  struct Gauge {
    std::string help;
    std::function<double()> read;
  };
  Method& method(std::string_view name);

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Method>, std::less<>> methods_;
  std::map<std::string, Gauge> gauges_;
};

// The process's resident memory in bytes (0 when it cannot be read).
uint64_t residentMemoryBytes();

}  // namespace quill::metrics
