/*
 * Builds one server home per test and, in the constructor, brings it up in a fixed order: the
 * account-set database and its schema, then the server log, then the registered server class and a
 * listener, and last a client already switched into the account set. The destructor undoes this in
 * reverse: the client goes first, then the listener, then any running worker work, and only then
 * is the log uninstalled. Tests talk to the server only through `call`, check what the server
 * logged through `logLines`, and build parameter arrays and read packets through the free helpers
 * at the end.
 */
#pragma once
// A server home with the account set "acct1" (tables and procedures the
// execution tests run), its server log installed, a listener on loopback
// and a client connected to the account set as PC-1@10.0.0.5.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/encoding.h"
#include "core/ole_date.h"
#include "settings/registration.h"
#include "log/log_manager.h"
#include "packet/packet_reader.h"
#include "tests/packet_rows.h"
#include "rpc/client.h"
#include "server/class_factory.h"
#include "tests/server/connection_fixture.h"

namespace quill {
// gtest finds this overload in the type's namespace and uses `debugString` whenever a failing
// assertion prints a `Variant`.
inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.debugString(); }
}  // namespace quill

namespace quill::testing {

// This is the database the constructor creates, runs the schema in and switches the client to
// through ChangeDB.
inline constexpr const char* kAccountSet = "acct1";

// The objects the execution tests use, made once per home.
inline constexpr const char* kExecSchema = R"sql(
create table items (id int primary key, code varchar(20) not null, name nvarchar(40), qty decimal(18,4),
  price float, made datetime, ok bit, note varchar(60))
insert into items values (1, 'A1', N'苹果', 1.5, 2.25, '2024-01-31 10:30:45', 1, 'first')
insert into items values (2, 'B2', N'pear', null, 0.1, null, 0, null)
insert into items values (3, 'C3', null, 3, -7, '2023-12-31', 1, 'x<y & "z"')
create table calls (n int identity(1,1) primary key, what varchar(40))
create table gate (open_ int)
create procedure p_calc @ID int, @CODE varchar(20), @FLAG int = 7, @SUM decimal(18,4) output,
  @NOTE varchar(40) output as
  set @SUM = @ID * 1.5
  set @NOTE = @CODE + isnull(cast(@FLAG as varchar(10)), '-')
  return @ID + 100
create procedure p_onlyout @A int output, @B varchar(10) output as
  select @A = 1, @B = 'b'
create procedure p_noout @A int as
  return @A
create procedure p_nullout @D decimal(18,4) output as
  set @D = null
create procedure p_fail @A int as
  raiserror('p_fail refuses %d', 16, 1, @A)
  return -1
create procedure p_rows @MinQty decimal(18,4) = null as
  select * from items where isnull(qty, 0) >= isnull(@MinQty, 0) order by id
create procedure p_echo @D decimal(18,4) as
  select @D as d
create procedure p_wait as
  waitfor delay '00:00:00.200'
  select 1 as one
create procedure p_none as
  update items set code = code where 1 = 0
create procedure p_text @S varchar(4000) as
  select @S as t
create procedure p_find @CODE varchar(20), @WCODE nvarchar(20) = null as
  insert into calls (what) values ('p_find')
  select '[' + @CODE + ']' as got, '[' + isnull(@WCODE, 'null') + ']' as wgot
  return 3
create procedure p_item @id int = null as
  select id, code, name from items where @id is null or id = @id order by id
create procedure p_test @total decimal(18,4) output as
  set @total = 12.5
  select 'x' as k
create procedure ExecSQL @szSQL varchar(8000) as
  exec (@szSQL)
  return 0
create procedure FZYearClose_CS @szCloseDate varchar(10) = '', @szOperatorID varchar(25) = '',
  @szMessage varchar(255) = '' output as
  declare @i int
  set @i = 0
  while @szCloseDate = 'gate' and not exists (select 1 from gate) and @i < 600
  begin
    waitfor delay '00:00:00.050'
    set @i = @i + 1
  end
  if @szCloseDate = 'fail'
  begin
    raiserror('year end refused', 16, 1)
    return -9
  end
  set @szMessage = 'closed by ' + @szOperatorID
  return 7
)sql";

class ExecWireFixture : public ConnectionFixture {
 protected:
  // Port 0 is read back through `listener_->port()`, so each fixture listens on its own port; the
  // log is installed before the client connects, so that connection's calls can already reach it.
  ExecWireFixture() {
    home_.run("CREATE DATABASE [" + std::string(kAccountSet) + "]");
    runInAccountSet(kExecSchema);
    log_ = std::make_shared<TLogManager>(home_.path() + "/softlog/", "");
    TLogManager::install(log_);
    registerServerClass("/opt/quill/quillfzs");
    rpc::ListenerOptions options = listenerOptionsFromConfig(context_);
    options.port = 0;
    listener_ = std::make_unique<rpc::Listener>(std::move(options));
    listener_->start();
    client_ = connectToAccountSet();
  }
  // The client is dropped before the listener stops, and workers must be idle before the log is
  // uninstalled, so that no late call still writes to it.
  ~ExecWireFixture() override {
    client_.reset();
    listener_->stop();
    context_.workers().waitIdle();
    TLogManager::install(nullptr);
  }

  // Each GO-free batch of the schema in turn (one object per CREATE).
  void runInAccountSet(const std::string& script) {
    // A new batch starts at each line that begins with lowercase "create " in its first column;
    // every other line joins the batch before it. For example, the `items` table and its three
    // inserts form one batch, which is run when "create table calls" arrives. The schema string
    // opens with an empty line, which forms a whitespace-only batch, and `flush` skips such
    // batches.
    std::string batch;
    std::istringstream in(script);
    std::string line;
    auto flush = [&] {
      if (batch.find_first_not_of(" \r\n") != std::string::npos) home_.run(batch, kAccountSet);
      batch.clear();
    };
    while (std::getline(in, line)) {
      if (line.rfind("create ", 0) == 0) flush();
      batch += line + "\n";
    }
    flush();
  }

  // `EXPECT` rather than `ASSERT` is used here because gtest's `ASSERT` cannot return from a
  // function that returns a value. A failed connect therefore still hands back a client.
  std::unique_ptr<rpc::Client> connectToAccountSet(const std::string& computer = "PC-1") {
    rpc::ClientOptions o;
    o.port = listener_->port();
    auto client = std::make_unique<rpc::Client>(o);
    EXPECT_TRUE(client->call("ConnectDB", {Variant(computer), Variant("10.0.0.5")}).ok);
    rpc::CallResult r = client->call("ChangeDB", {Variant(kAccountSet)});
    EXPECT_TRUE(r.ok) << r.description;
    return client;
  }

  rpc::CallResult call(std::string_view method, const std::vector<Variant>& params = {}) {
    return client_->call(method, params);
  }

  // The entries of today's log file after its start line, as UTF-8.
  std::vector<std::string> logLines() {
    // The file is named after today's local date, and its narrow text is turned into UTF-8 before
    // it is split.
    std::ifstream in(home_.path() + "/softlog/" + formatCompactDate(nowLocal()) + ".log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = narrowToUtf8(s.str());
    std::vector<std::string> lines;
    // Everything up to the first CRLF is the start line and is skipped. Each later CRLF-delimited
    // segment is one entry, and a trailing CRLF adds no empty entry. For example,
    // "start\r\n10:30:45#PC-1…\r\n" yields the single entry "PC-1…". A missing file yields no
    // entries.
    size_t pos = text.find("\r\n");
    while (pos != std::string::npos && pos + 2 < text.size()) {
      size_t end = text.find("\r\n", pos + 2);
      std::string line = text.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
      // "hh:nn:ss#" stands in front of every entry.
      lines.push_back(line.size() > 9 ? line.substr(9) : line);
      pos = end;
    }
    return lines;
  }

  // The fixture holds a shared owner for as long as the log stays installed.
  std::shared_ptr<TLogManager> log_;
  std::unique_ptr<rpc::Listener> listener_;
  std::unique_ptr<rpc::Client> client_;
};

// An entry of a parameter array.
inline Variant entry(const char* name, Variant value) { return Variant(Variant::Array{Variant(name), std::move(value)}); }
// This form also carries the data-type and direction codes; the two-element form above sends only
// the name and the value.
inline Variant entry(const char* name, Variant value, int32_t type, int32_t direction) {
  return Variant(Variant::Array{Variant(name), std::move(value), Variant(type), Variant(direction)});
}
// The result is the parameter array that procedures take as their second argument.
inline Variant list(std::vector<Variant> entries) { return Variant(std::move(entries)); }

// The rows of a data packet, each as its values' text joined by "|".
inline std::vector<std::string> packetRows(const Variant& packet) {
  return rowTexts(packet::readPacket(packet));
}

}  // namespace quill::testing
