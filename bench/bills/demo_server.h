#pragma once
// For the bill benchmarks: a server on a loopback port whose throw-away home
// holds the demo account set (restored from the build's DemoAcnt template),
// clients connected to it, and bills of a given size.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/ini_file.h"
#include "db/embedded_instance.h"
#include "settings/config.h"
#include "settings/registration.h"
#include "rpc/client.h"
#include "rpc/listener.h"
#include "server/class_factory.h"
#include "server/notices.h"
#include "server/server_context.h"
#include "tests/bills/bill_packets.h"
#include "tests/temp_dir.h"
#include "tsql/instance.h"
#include "tsql/result.h"

namespace quill::bills::bench {

inline constexpr const char* kLogin = "sa";
inline constexpr const char* kPassword = "Bench-pw-1";

class DemoServer {
 public:
  // `config`: further lines of CONFIG.INI's [SERVER] section ("KEY=VALUE\r\n").
  explicit DemoServer(const std::string& config = "") {
    db::configureEmbeddedEngine();  // as the server's start-up does
    std::filesystem::create_directories(home_.path() + "/locks");
    setenv("QUILL_LOCK_DIR", (home_.path() + "/locks").c_str(), 1);
    std::ofstream(home_.path() + "/CONFIG.INI") << "[SERVER]\r\nLoginName=sa\r\nDBServerName=127.0.0.1\r\n"
                                            "WindowsSecurity=FALSE\r\nRPCBind=127.0.0.1\r\n"
                                         << config;
    std::ofstream(home_.path() + "/secrets.ini") << "[SECRETS]\r\nDatabase=" << kPassword << "\r\n";
    chmod((home_.path() + "/secrets.ini").c_str(), 0600);
    {
      auto instance = tsql::Instance::open(home_.path() + "/Data");
      instance->setLogin(kLogin, kPassword);
    }
    setProgramFolder(home_.path());
    std::string data = home_.path() + "/Data/";
    // The engine restores only from the home's folders.
    std::filesystem::create_directories(home_.path() + "/BackUp");
    std::filesystem::copy_file(QUILL_TEMPLATE_DIR "/DemoAcnt", home_.path() + "/BackUp/DemoAcnt");
    run("RESTORE DATABASE [demo] FROM DISK = '" + home_.path() + "/BackUp/DemoAcnt' WITH MOVE 'quillfz_data' TO '" + data +
        "demo.mdf', MOVE 'quillfz_log' TO '" + data + "demo.ldf'");
    registerServerClass(home_.path() + "/quillfzs");
    rpc::ListenerOptions options = listenerOptionsFromConfig(context_);
    options.port = 0;
    listener_ = std::make_unique<rpc::Listener>(std::move(options));
    listener_->start();
  }
  ~DemoServer() {
    listener_->stop();
  }

  uint16_t port() const { return listener_->port(); }
  const std::string& home() const { return home_.path(); }

  // A client on the demo account set (ConnectDB, ChangeDB).
  std::unique_ptr<rpc::Client> client() {
    rpc::ClientOptions o;
    o.port = listener_->port();
    auto c = std::make_unique<rpc::Client>(o);
    expectOk(c->call("ConnectDB", {Variant("BENCH"), Variant("127.0.0.1")}));
    expectOk(c->call("ChangeDB", {Variant("demo")}));
    return c;
  }

  void run(const std::string& sql, const std::string& database = "master") {
    tsql::CollectingSink sink;
    db::embeddedInstance(home_.path())->connect({kLogin, kPassword}, database)->execute(sql, sink);
    if (!sink.errors.empty()) throw std::runtime_error(sink.errors.front().message);
  }

  static void expectOk(const rpc::CallResult& r) {
    if (!r.ok) throw std::runtime_error(r.description);
  }

 private:
  quill::testing::TempDir home_{"billbench"};
  ServerContext context_{std::make_shared<NoMainWindow>()};
  std::unique_ptr<rpc::Listener> listener_;
};

// OwnerData of a new sale (type 11) of `rowCount` rows, each with three
// colour/size records and one unique code; fields the bill does not fill are
// NULL. `tag` keeps the unique codes of bills apart.
inline Variant saleOf(int rowCount, const std::string& tag) {
  using namespace quill::bills::testing;
  TableBuilder header(headerFields()), rows(rowFields()), colorSize(colorSizeFields()), codes(uniqueCodeFields());
  header.add({{"VchCode", Variant(0)}, {"VchType", Variant(11)}, {"draft", Variant(1)}, {"Date", Variant("2024-07-15")},
              {"ktypeid", Variant("00001")}, {"etypeid", Variant("00001")}, {"comment", Variant(std::string("bench ").append(tag))}});
  static const char* const kProducts[] = {"000010000100001", "000010000200001", "000010000300001",
                                          "000010000400001", "000010000500001"};
  for (int r = 1; r <= rowCount; ++r) {
    const char* ptype = kProducts[r % 5];
    rows.add({{"RowId", Variant(r)}, {"ktypeid", Variant("00001")}, {"ptypeid", Variant(ptype)},
              {"qty", Variant(6.0)}, {"price", Variant(99.5)}, {"total", Variant(597.0)},
              {"date", Variant("2024-07-15")}, {"usedtype", Variant("1")}, {"colorid", Variant(13)},
              {"UnitRate", Variant(1.0)}, {"SingleUnit", Variant(1)}, {"PHRows", Variant(r)},
              {"comment", Variant(std::string("第").append(std::to_string(r)).append("行"))}});
    for (int size = 1; size <= 3; ++size)
      colorSize.add({{"rowkey", Variant(r)}, {"colorid", Variant(13)}, {"sizeid", Variant(size)},
                     {"qty", Variant(double(size))}, {"Total", Variant(99.5 * size)}});
    std::string code = tag;
    code.append("-").append(std::to_string(r));
    codes.add({{"rowkey", Variant(r)}, {"ptypeid", Variant(ptype)}, {"colorid", Variant(13)},
               {"sizeid", Variant(1)}, {"UniqueCode", Variant(code)}});
  }
  return ownerData(&header, &rows, &colorSize, &codes);
}

}  // namespace quill::bills::bench
