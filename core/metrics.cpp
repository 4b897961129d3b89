/*
 * Gathers per-method call figures, fixed counters and callback gauges in one registry, and renders
 * them as Prometheus text or as name/value samples. callDone finds or creates a method's slot
 * under the mutex, then counts with relaxed atomics. The exports copy gauges and method figures
 * out under the lock and format them afterwards. The kCounters table ties each counter's exported
 * name and help to its Registry member, so the text export, samples and reset all walk the same
 * list.
 */
#include "core/metrics.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace quill::metrics {
namespace {

// Escapes backslash, double quote and newline, as the Prometheus text format requires inside label
// values.
std::string labelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Whole numbers within ±9e15, where a double is still exact, print as integers, so 3.0 gives 3.
// Other values use nine significant digits, so 0.025 gives 0.025 and 1e16 gives 1e+16.
std::string number(double v) {
  char buf[40];
  if (v == static_cast<double>(static_cast<int64_t>(v)) && v < 9e15 && v > -9e15)
    std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(v));
  else
    std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

void header(std::string& out, const std::string& name, const char* type, const std::string& help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

struct CounterInfo {
  const char* name;
  const char* help;
  Counter Registry::*counter;
};

const CounterInfo kCounters[] = {
    {"quill_bills_saved_total", "Bills saved (ProcessBillDetail committed).", &Registry::billsSaved},
    {"quill_log_lines_total", "Entries written to the server log.", &Registry::logLines},
    {"quill_database_lock_waits_total", "Times a database statement had to wait for a lock.",
     &Registry::lockWaits},
    {"quill_connections_refused_total", "Connections refused or closed by the transport.",
     &Registry::connectionsRefused},
    {"quill_logins_failed_total", "Operator logins refused.", &Registry::loginsFailed},
};

}  // namespace

Registry& Registry::processWide() {
  // A function-local static, built on first use; C++ runs that initialisation once even when
  // threads race to it.
  static Registry registry;
  return registry;
}

Registry::Method& Registry::method(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = methods_.find(name);
  // Slots live on the heap, so the returned reference stays valid after the lock is released and
  // other names are added. The transparent comparator lets find take a string_view without
  // building a string.
  if (it == methods_.end()) it = methods_.emplace(std::string(name), std::make_unique<Method>()).first;
  return *it->second;
}

void Registry::callDone(std::string_view name, std::chrono::nanoseconds took, bool failed) {
  Method& m = method(name);
  m.calls.fetch_add(1, std::memory_order_relaxed);
  if (failed) m.errors.fetch_add(1, std::memory_order_relaxed);
  // A negative duration counts as zero.
  uint64_t ns = took.count() > 0 ? static_cast<uint64_t>(took.count()) : 0;
  m.nanoseconds.fetch_add(ns, std::memory_order_relaxed);
  double seconds = static_cast<double>(ns) / 1e9;
  // Only the first bound at or above the duration gets the call, so 0.03 s lands in the 0.05
  // bucket. A call over 10 s lands in no bucket and shows only in +Inf, which is the call count.
  for (size_t i = 0; i < kLatencyBuckets; ++i) {
    if (seconds <= kLatencyBounds[i]) {
      m.buckets[i].fetch_add(1, std::memory_order_relaxed);
      break;
    }
  }
}

void Registry::setGauge(const std::string& name, const std::string& help, std::function<double()> read) {
  std::lock_guard lock(mutex_);
  if (read)
    gauges_[name] = Gauge{help, std::move(read)};
  else
    gauges_.erase(name);
}

std::vector<MethodFigures> Registry::methods() const {
  std::lock_guard lock(mutex_);
  std::vector<MethodFigures> out;
  for (const auto& [name, m] : methods_) {
    MethodFigures f;
    f.method = name;
    f.calls = m->calls.load(std::memory_order_relaxed);
    f.errors = m->errors.load(std::memory_order_relaxed);
    f.seconds = static_cast<double>(m->nanoseconds.load(std::memory_order_relaxed)) / 1e9;
    uint64_t running = 0;
    // Turns per-bucket counts into the cumulative counts the format expects: 2 and 3 calls in the
    // first two buckets become 2 and 5.
    for (size_t i = 0; i < kLatencyBuckets; ++i) {
      running += m->buckets[i].load(std::memory_order_relaxed);
      f.buckets[i] = running;
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::string Registry::prometheusText() const {
  std::string out;
  std::vector<std::pair<std::string, Gauge>> gauges;
  {
    std::lock_guard lock(mutex_);
    gauges.assign(gauges_.begin(), gauges_.end());
  }
  for (const auto& [name, gauge] : gauges) {
    header(out, "quill_" + name, "gauge", gauge.help);
    out.append("quill_").append(name).append(" ").append(number(gauge.read())).append("\n");
  }
  header(out, "quill_process_resident_memory_bytes", "gauge", "Resident memory of the server process.");
  out.append("quill_process_resident_memory_bytes ")
      .append(number(static_cast<double>(residentMemoryBytes())))
      .append("\n");
  for (const CounterInfo& c : kCounters) {
    header(out, c.name, "counter", c.help);
    out.append(c.name).append(" ").append(number(static_cast<double>((this->*c.counter).value()))).append("\n");
  }

  std::vector<MethodFigures> figures = methods();
  header(out, "quill_calls_total", "counter", "Calls answered, per method.");
  for (const auto& f : figures)
    out.append("quill_calls_total{method=\"").append(labelValue(f.method)).append("\"} ").append(number(static_cast<double>(f.calls))).append("\n");
  header(out, "quill_call_errors_total", "counter", "Calls answered with an error, per method.");
  for (const auto& f : figures)
    out.append("quill_call_errors_total{method=\"").append(labelValue(f.method)).append("\"} ").append(number(static_cast<double>(f.errors))).append("\n");
  header(out, "quill_call_duration_seconds", "histogram", "Time from a call's arrival to its answer, per method.");
  for (const auto& f : figures) {
    std::string label = "method=\"" + labelValue(f.method) + "\"";
    for (size_t i = 0; i < kLatencyBuckets; ++i) {
      out.append("quill_call_duration_seconds_bucket{").append(label).append(",le=\"").append(number(kLatencyBounds[i]))
          .append("\"} ").append(number(static_cast<double>(f.buckets[i]))).append("\n");
    }
    // The +Inf bucket equals the call count, since every call falls at or under it.
    out.append("quill_call_duration_seconds_bucket{").append(label).append(",le=\"+Inf\"} ")
        .append(number(static_cast<double>(f.calls))).append("\n");
    out.append("quill_call_duration_seconds_sum{").append(label).append("} ").append(number(f.seconds)).append("\n");
    out.append("quill_call_duration_seconds_count{").append(label).append("} ")
        .append(number(static_cast<double>(f.calls))).append("\n");
  }
  return out;
}

std::vector<Sample> Registry::samples() const {
  std::vector<Sample> out;
  std::vector<std::pair<std::string, Gauge>> gauges;
  {
    std::lock_guard lock(mutex_);
    gauges.assign(gauges_.begin(), gauges_.end());
  }
  for (const auto& [name, gauge] : gauges) out.push_back({name, gauge.read()});
  out.push_back({"process_resident_memory_bytes", static_cast<double>(residentMemoryBytes())});
  for (const CounterInfo& c : kCounters)
    out.push_back({std::string(c.name).substr(6), static_cast<double>((this->*c.counter).value())});
  for (const auto& f : methods()) {
    std::string label = "{method=\"" + labelValue(f.method) + "\"}";
    out.push_back({"calls_total" + label, static_cast<double>(f.calls)});
    out.push_back({"call_errors_total" + label, static_cast<double>(f.errors)});
    out.push_back({"call_duration_seconds_sum" + label, f.seconds});
  }
  return out;
}

void Registry::reset() {
  std::lock_guard lock(mutex_);
  methods_.clear();
  gauges_.clear();
  // Counters are members, so they are zeroed in place rather than removed.
  for (const CounterInfo& c : kCounters) (this->*c.counter).reset();
}

// The second field of /proc/self/statm is the count of resident pages, so 2500 pages of 4096 bytes
// give 10,240,000 bytes. A page size that sysconf cannot report is taken as 4096.
uint64_t residentMemoryBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  long page = sysconf(_SC_PAGESIZE);
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(page > 0 ? page : 4096);
}

}  // namespace quill::metrics
