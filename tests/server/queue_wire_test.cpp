// The background queue as clients use it over the wire protocol: the
// year-end procedure queued by ExecuteProc, polled with ExecProcRet, freed
// with DisposeListItem; and GetUpdateSystemGuage over the ProgressList.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/server/exec_fixture.h"

namespace quill {
namespace {

using testing::entry;
using testing::list;

// Sentinel that ExecProcRet puts in its first value while a queued call has not finished. A call
// that failed in the background keeps returning it too, as AFailingCallStaysPendingAndIsLogged
// shows.
constexpr int32_t kRetPending = -20090223;
// Sentinel that ExecProcRet returns for an index with no queue entry, such as -1, 2 or 1000 when
// only entries 0 and 1 exist. The second value is then an empty Variant.
constexpr int32_t kRetNoItem = -9123456;

// Wraps the three queue calls so each test can send them through the fixture's own client or, by
// passing a client pointer, through one of several connected clients.
class QueueWireTest : public testing::ExecWireFixture {
 protected:
  // Queues the procedure under its exact name, which ExecuteProc requires. It returns the queue
  // index in values[0] and the caller's `out` unchanged in values[1]. In these tests the date
  // "gate" holds the run until openGate inserts a row, and "fail" makes the run fail.
  rpc::CallResult yearClose(const std::string& date, const std::string& operatorId, const Variant& out,
                            rpc::Client* client = nullptr) {
    Variant input = list({entry("@szCloseDate", Variant(date)), entry("@szOperatorID", Variant(operatorId))});
    return (client ? client : client_.get())->call("ExecuteProc", {Variant("FZYearClose_CS;1"), input, out});
  }
  // The empty second argument fills the out-parameter slot, whose content comes back as values[1].
  rpc::CallResult ret(int32_t index, rpc::Client* client = nullptr) {
    return (client ? client : client_.get())->call("ExecProcRet", {Variant(index), Variant()});
  }
  // Polls until the call is no longer pending (or 20 s have passed).
  rpc::CallResult finished(int32_t index, rpc::Client* client = nullptr) {
    rpc::CallResult r;
    testing::waitFor([&] {
      r = ret(index, client);
      // Also stops on a transport failure, so a broken call returns at once instead of being
      // retried until the timeout.
      return !r.ok || r.values[0] != Variant(kRetPending);
    });
    return r;
  }
  // A failed ASSERT here returns only from this helper, not from the calling test.
  void openGate() { ASSERT_TRUE(call("ExecuteSQL", {Variant("insert into gate values (1)")}).ok); }
};

TEST_F(QueueWireTest, IndicesArePendingThenDoneAndReused) {
  rpc::CallResult first = yearClose("gate", "op1", Variant("mine"));
  ASSERT_TRUE(first.ok) << first.description;
  // Indices are handed out from 0 upward as entries are created: the first call gets 0 and the
  // second gets 1.
  EXPECT_EQ(first.values[0], Variant(int32_t{0}));
  EXPECT_EQ(first.values[1], Variant("mine")) << "vOutParams unchanged";
  rpc::CallResult second = yearClose("", "op2", Variant::null());
  EXPECT_EQ(second.values[0], Variant(int32_t{1}));

  rpc::CallResult r = ret(0);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.values[0], Variant(kRetPending));
  EXPECT_EQ(r.values[1], Variant("mine")) << "the client's own vOutParams until done";
  // -1 lies below the range, 2 is one past the two entries, and 1000 is far outside.
  for (int32_t outside : {-1, 2, 1000}) {
    r = ret(outside);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.values[0], Variant(kRetNoItem)) << outside;
    EXPECT_EQ(r.values[1], Variant()) << outside;
  }

  openGate();
  r = finished(0);
  // Once the gate opens, the sentinel gives way to the procedure's result. values[1] becomes a
  // parameter array built from the procedure's output parameters.
  EXPECT_EQ(r.values[0], Variant(int32_t{7}));
  std::vector<packet::ParamEntry> out = packet::readParamArray(r.values[1]);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "@szMessage");
  EXPECT_EQ(out[0].value, Variant("closed by op1"));

  // Disposing 0 frees that entry. Disposing 77, which is out of range, is accepted without effect.
  ASSERT_TRUE(call("DisposeListItem", {Variant(int32_t{0})}).ok);
  ASSERT_TRUE(call("DisposeListItem", {Variant(int32_t{77})}).ok) << "outside: nothing happens";
  r = ret(0);
  EXPECT_EQ(r.values[0], Variant(int32_t{7})) << "a disposed entry keeps its last outcome";
  // Without this wait, entry 0 could still belong to its worker, and the next call would get index
  // 1 instead.
  context_.workers().waitIdle();  // the worker's last step follows its outcome
  rpc::CallResult third = yearClose("", "op3", Variant());
  EXPECT_EQ(third.values[0], Variant(int32_t{0})) << "the freed entry is taken again";
  // Index [0] is the first name/value pair (@szMessage) and [1] is its value, as in the check
  // against out[0] above.
  EXPECT_EQ(finished(0).values[1].rawArray()[0].rawArray()[1], Variant("closed by op3"));
  // Only the last log line is checked, and an empty log also passes.
  EXPECT_TRUE(logLines().empty() || logLines().back().find("FZYearClose") == std::string::npos)
      << "a queued call is not logged";
}

// A name that differs by a missing ";1" or by letter case is not queued. It runs synchronously,
// returns the result 7 directly and leaves the queue empty.
TEST_F(QueueWireTest, OnlyTheExactNameIsQueued) {
  for (const char* name : {"FZYearClose_CS", "fzyearclose_cs;1"}) {
    rpc::CallResult r = call("ExecuteProc", {Variant(name), list({entry("@szOperatorID", Variant("me"))}), Variant()});
    ASSERT_TRUE(r.ok) << name << ": " << r.description;
    EXPECT_EQ(r.values[0], Variant(int32_t{7})) << name << " runs at once";
  }
  EXPECT_EQ(context_.queuedCalls().count(), 0);
}

TEST_F(QueueWireTest, AFailingCallStaysPendingAndIsLogged) {
  // Passes 5 as the out parameters so the pending poll can be seen echoing them back.
  rpc::CallResult r = yearClose("fail", "op", Variant(int32_t{5}));
  ASSERT_TRUE(r.ok);
  int32_t index = r.values[0].toInt32();
  // Waiting for idle workers ensures the failure has already happened, so "pending" below means
  // the entry stays pending, not that it has not run yet.
  context_.workers().waitIdle();
  r = ret(index);
  EXPECT_EQ(r.values[0], Variant(kRetPending));
  EXPECT_EQ(r.values[1], Variant(int32_t{5}));
  std::vector<std::string> lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "PC-1@10.0.0.5 (127.0.0.1)#exec FZYearClose_CS;1 failed in the background: year end refused");

  // An entry is not handed out while its worker may still write into it:
  // dispose of a running call, queue another, and the new one gets its own.
  rpc::CallResult running = yearClose("gate", "slow", Variant());
  // The slow call's worker stays blocked on the closed gate, so this entry is still being written
  // to when it is disposed.
  int32_t slow = running.values[0].toInt32();
  ASSERT_TRUE(call("DisposeListItem", {Variant(slow)}).ok);
  ASSERT_TRUE(call("DisposeListItem", {Variant(index)}).ok);
  rpc::CallResult next = yearClose("", "next", Variant());
  // The failed call's entry, whose worker has finished, is the one reused first.
  EXPECT_EQ(next.values[0], Variant(index)) << "the failed call's entry is free";
  rpc::CallResult another = yearClose("", "another", Variant());
  // The disposed but still running entry stays reserved, so later calls get other indices.
  EXPECT_NE(another.values[0], Variant(slow));
  openGate();
  // Disposing did not stop the slow call: after the gate opens, its old index still yields the
  // result.
  EXPECT_EQ(finished(slow).values[1].rawArray()[0].rawArray()[1], Variant("closed by slow"));
}

// Eight separate connections queue at the same moment. Each must get a distinct index from 0 to 7
// and later read back its own operator's outcome.
TEST_F(QueueWireTest, EightClientsQueueAtOnce) {
  constexpr int kClients = 8;
  std::vector<std::unique_ptr<rpc::Client>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(connectToAccountSet("PC-" + std::to_string(i)));
  // -1 marks a call that failed, which makes the sorted comparison fail.
  std::vector<int32_t> index(kClients, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      rpc::CallResult r = yearClose("gate", "op" + std::to_string(i), Variant(), clients[i].get());
      // Each thread writes only its own slot, so the vector needs no lock.
      if (r.ok) index[i] = r.values[0].toInt32();
    });
  for (std::thread& t : threads) t.join();
  std::vector<int32_t> sorted = index;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  openGate();
  for (int i = 0; i < kClients; ++i) {
    rpc::CallResult r = finished(index[i], clients[i].get());
    ASSERT_EQ(r.values[0], Variant(int32_t{7})) << i;
    EXPECT_EQ(r.values[1].rawArray()[0].rawArray()[1], Variant("closed by op" + std::to_string(i))) << i;
  }
}

TEST_F(QueueWireTest, UpgradeProgressIsRead) {
  // The last argument selects the ProgressList entry. With the list still empty, index 0 fails,
  // and the error text echoes the index.
  rpc::CallResult r = call("GetUpdateSystemGuage", {Variant(), Variant(), Variant(), Variant(), Variant(int32_t{0})});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.description, "List index out of bounds (0)");
  int32_t index = context_.progressList()->append();
  r = call("GetUpdateSystemGuage", {Variant(), Variant(), Variant(), Variant(), Variant(index)});
  ASSERT_TRUE(r.ok) << r.description;
  // A fresh entry reads as a null result, position 0, 81, status -100 and an empty message.
  EXPECT_EQ(r.values, (std::vector<Variant>{Variant::null(), Variant(int32_t{0}), Variant(int32_t{81}),
                                            Variant(int32_t{-100}), Variant("")}));
  // at returns a reference, so these edits change what the next call reads.
  UpgradeProgress& run = context_.progressList()->at(index);
  run.position = 12;
  run.setMessage("batch 3 failed");
  run.status = UpgradeProgress::kFailed;
  r = call("GetUpdateSystemGuage", {Variant(), Variant(), Variant(), Variant(), Variant(index)});
  // The position and message come through as set. Marking the entry kFailed moves the status value
  // from -100 to -104, while 81 stays the same.
  EXPECT_EQ(r.values, (std::vector<Variant>{Variant::null(), Variant(int32_t{12}), Variant(int32_t{81}),
                                            Variant(int32_t{-104}), Variant("batch 3 failed")}));
  // Negative indices are rejected the same way, with the index in the message.
  r = call("GetUpdateSystemGuage", {Variant(), Variant(), Variant(), Variant(), Variant(int32_t{-3})});
  EXPECT_EQ(r.description, "List index out of bounds (-3)");
}

}  // namespace
}  // namespace quill
