// The client-session methods and the methods that need no database, called
// through the server object's dispatch as a client would call them.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "core/ole_date.h"
#include "db/error.h"
#include "server/rdm.h"
#include "tests/server/invoke.h"

namespace quill {
// Defined in quill rather than the anonymous namespace so gtest finds it by argument-dependent
// lookup and prints failing Variants readably.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.debugString(); }

namespace {

// Stands in for the main window and records each notice. userCount starts at -1 so a count that
// was never set can be told apart from 0.
class FakeWindow : public NoticeSink {
 public:
  bool exists = true;
  std::vector<std::string> log;
  int userCount = -1;

  bool mainWindowExists() override { return exists; }
  void machineConnected(const TCONNECTINFO& i) override { log.push_back("connected " + i.computerName); }
  void machineDisconnected(const TCONNECTINFO& i) override {
    log.push_back("disconnected " + i.computerName + " " + i.ipAddress + " " + i.guid);
  }
  void setCurrentUserCount(int count) override { userCount = count; }
  void lowerCurrentUserCount() override { --userCount; }
};

class SessionsTest : public ::testing::Test {
 protected:
  // Dispatches by method name through testing::invoke, as a call arriving over the wire would be.
  rpc::Response call(TQuillFzServer& object, const std::string& method, std::vector<Variant> args = {}) {
    return testing::invoke(object, method, std::move(args));
  }

  // The context's clock reads now_, so tests move time forward by adding seconds to it.
  double now_ = 0;
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
  ServerContext context_{window_, [this] { return now_; }};
  // Both objects share one context, so they share one client table and one window.
  TQuillFzServer a_{context_};
  TQuillFzServer b_{context_};
};

TEST_F(SessionsTest, NetConnectCountsUsersAndDisConnectLowersTheCount) {
  rpc::Response r = call(a_, "NetConnect", {Variant("{A}"), Variant(int32_t{99})});
  ASSERT_TRUE(r.ok) << r.description;
  // NetConnect returns a null result and 0; the extra 99 argument does not change this.
  EXPECT_EQ(r.values, (std::vector<Variant>{Variant::null(), Variant(int32_t{0})}));
  EXPECT_EQ(window_->userCount, 1);
  call(b_, "NetConnect", {Variant("{B}")});
  // A repeated NetConnect with the same GUID is counted once.
  call(b_, "NetConnect", {Variant("{B}")});
  EXPECT_EQ(window_->userCount, 2);
  EXPECT_EQ(call(a_, "GetConnectUser").values[0], Variant(int32_t{2}));

  // DisConnect removes the GUID and lowers the count. Its notice carries the computer name,
  // address and GUID.
  ASSERT_TRUE(call(b_, "DisConnect", {Variant("{B}"), Variant("PC-B"), Variant("10.0.0.2")}).ok);
  EXPECT_EQ(window_->userCount, 1);
  EXPECT_EQ(window_->log.back(), "disconnected PC-B 10.0.0.2 {B}");
  EXPECT_EQ(call(a_, "GetConnectUser").values[0], Variant(int32_t{1}));

  // Unknown GUID: the notice still goes out, the count stays.
  call(b_, "DisConnect", {Variant("{X}"), Variant("PC-X"), Variant("10.0.0.9")});
  // The log holds only the two disconnect notices; the NetConnect calls here added none.
  EXPECT_EQ(window_->log.size(), 2u);
  EXPECT_EQ(window_->userCount, 1);
}

TEST_F(SessionsTest, SilentClientIsDroppedByAnotherClientsCall) {
  call(a_, "NetConnect", {Variant("{A}")});
  now_ += 500;
  call(b_, "NetConnect", {Variant("{B}")});
  // The silence check runs inside another client's call rather than on a timer.
  now_ += 200;  // {A} silent 700 s
  EXPECT_EQ(call(b_, "GetConnectUser").values[0], Variant(int32_t{1}));
  call(b_, "NetConnect", {Variant("{B}")});
  // B's NetConnect reports the reduced count of 1 to the window.
  EXPECT_EQ(window_->userCount, 1);
}

TEST_F(SessionsTest, EmptyGuidIsRefusedByNetConnectAndIgnoredByDisConnect) {
  rpc::Response r = call(a_, "NetConnect", {Variant("")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(static_cast<uint32_t>(r.hresult), 0x80070057u);
  EXPECT_EQ(call(a_, "GetConnectUser").values[0], Variant(int32_t{0}));
  // A 65-character GUID is refused as well.
  EXPECT_FALSE(call(a_, "NetConnect", {Variant(std::string(65, 'g'))}).ok);

  call(a_, "NetConnect", {Variant("{A}")});
  // An empty GUID is accepted here without error: the notice goes out and the count is unchanged.
  ASSERT_TRUE(call(a_, "DisConnect", {Variant(""), Variant("PC"), Variant("1.2.3.4")}).ok);
  EXPECT_EQ(window_->log.size(), 1u);  // the window still hears of it
  EXPECT_EQ(window_->userCount, 1);
}

TEST_F(SessionsTest, NoNoticesWhenTheMainWindowDoesNotExist) {
  // With no main window, no notices are sent and no session is recorded, so userCount stays at -1
  // and GetConnectUser reports 0.
  window_->exists = false;
  call(a_, "NetConnect", {Variant("{A}")});
  call(a_, "DisConnect", {Variant("{A}"), Variant("PC"), Variant("1.2.3.4")});
  EXPECT_TRUE(window_->log.empty());
  EXPECT_EQ(window_->userCount, -1);
  EXPECT_EQ(call(a_, "GetConnectUser").values[0], Variant(int32_t{0}));
}

TEST_F(SessionsTest, LivenessCalls) {
  rpc::Response keep = call(a_, "KeepConnection");
  EXPECT_FALSE(keep.ok);  // no database connection is open
  EXPECT_EQ(keep.description, "~");
  EXPECT_EQ(keep.source, "Quillfzs.QuillFzServer");
  EXPECT_TRUE(call(a_, "ClientSendLive", {Variant("{A}"), Variant(true)}).ok);
  EXPECT_TRUE(call(a_, "Refresh").ok);
}

TEST_F(SessionsTest, MethodsThatNeedNoDatabase) {
  rpc::Response v = call(a_, "GetServerVersion");
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.values, (std::vector<Variant>{Variant::null(), Variant("KWBFZXIWA5.4.1")}));

  // GetServerDate must return a Date variant no earlier than `before` and less than 5 seconds
  // later; 1/86400 is one second in OLE days.
  double before = nowOle();
  rpc::Response d = call(a_, "GetServerDate");
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.values[0].type(), VarType::Date);
  EXPECT_GE(d.values[0].rawDouble(), before);
  EXPECT_LT(d.values[0].rawDouble() - before, 1.0 / 86400 * 5);

  // CheckLimit reports true for the user and number tried here.
  EXPECT_EQ(call(a_, "CheckLimit", {Variant("anyone"), Variant(int32_t{12345})}).values[0], Variant(true));
  EXPECT_TRUE(call(a_, "GetBaseTree", {Variant(int32_t{1}), Variant(int32_t{2})}).ok);
  EXPECT_TRUE(call(a_, "testbinary", {Variant(Variant::Bytes{1, 2, 3})}).ok);
  // Both account calls succeed as calls but report false.
  for (const char* m : {"CreateAccount", "DeleteAccount"}) {
    rpc::Response r = call(a_, m, {Variant("set"), Variant("sa"), Variant("pw")});
    ASSERT_TRUE(r.ok) << m;
    EXPECT_EQ(r.values[0], Variant(false));
  }
}

TEST_F(SessionsTest, TheCatalogueNeedsAnOpenConnection) {
  rpc::Response r = call(a_, "GetZT");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(static_cast<uint32_t>(r.hresult), 0x8000FFFFu);
  // The closed-object text is the same one the command-line test sees for GetZT.
  EXPECT_EQ(r.description, db::kObjectClosedText);
}

TEST_F(SessionsTest, ObjectsShareTheProgressListAndAreCounted) {
  EXPECT_TRUE(context_.hasProgressList());
  EXPECT_EQ(context_.liveObjects(), 2);
  {
    TQuillFzServer third(context_);
    EXPECT_EQ(context_.liveObjects(), 3);
  }
  EXPECT_EQ(context_.liveObjects(), 2);
}

}  // namespace
}  // namespace quill
