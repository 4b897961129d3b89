#include "tds/connection.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "core/ini_file.h"
#include "core/sql_name.h"
#include "tds/login_messages.h"
#include "tds/response_sink.h"
#include "tds/tokens.h"
#include "tsql/error.h"

namespace quill::tds {
namespace {

// PRELOGIN and LOGIN7 are small; this bounds them before the login.
constexpr size_t kMaxLoginMessage = 64 * 1024;

tsql::SqlError info(int number, int state, std::string text) {
  tsql::SqlError e;
  e.number = number;
  e.severity = 0;
  e.state = state;
  e.message = std::move(text);
  return e;
}

tsql::SqlError error(int number, int severity, std::string text, int state = 1) {
  tsql::SqlError e;
  e.number = number;
  e.severity = severity;
  e.state = state;
  e.message = std::move(text);
  return e;
}

// The TDS version this server answers a client's LOGIN7 with; 0 when it
// speaks none the client does.
uint32_t negotiatedVersion(uint32_t requested) {
  if (requested >= kTds74) return kTds74;
  if (requested >= kTds73B) return kTds73B;
  if (requested >= kTds73A) return kTds73A;
  if (requested >= kTds72) return kTds72;
  if (requested >= kTds71 || requested == 0x07010000) return kTds71;
  return 0;
}

}  // namespace

Connection::Connection(int fd, const ServerSettings& settings)
    : settings_(settings),
      channel_(fd),
      writer_([this](const char* data, size_t size) { return channel_.write(data, size); }, kPreLoginPacketSize),
      narrow_(settings.codePage),
      collation_(collationFor(settings.codePage)) {
  channel_.setSendTimeout(settings.sendTimeoutMilliseconds);
}

Connection::~Connection() { stop(); }

void Connection::stop() {
  stopping_ = true;
  channel_.shutdown();
  // The session is created and destroyed by serve(); cancel() is safe from
  // here while it exists, and serve() joins us out before it goes.
  std::lock_guard<std::mutex> lock(mutex_);
  if (session_) session_->cancel();
}

void Connection::serve() {
  try {
    if (!login()) return;
  } catch (const ProtocolError&) {
    return;
  }
  writer_.setSpid(static_cast<uint16_t>(session_->spid()));
  if (stopping_) return;
  // Registered for the serving only: after remove() the watcher calls
  // onInput() no more, whatever ends the serving.
  struct Watched {
    AttentionWatcher* watcher;
    int fd;
    ~Watched() {
      if (watcher) watcher->remove(fd);
    }
  } watched{settings_.attention, channel_.fd()};
  if (watched.watcher) watched.watcher->add(watched.fd, [this](uint64_t serial) { onInput(serial); });
  MessageAssembler assembler(settings_.maxMessage);
  Request request;
  try {
    while (nextRequest(assembler, request)) {
      handle(request);
      if (writer_.failed() || stopping_) break;
    }
  } catch (const ProtocolError&) {
    // The client broke the protocol: its connection ends here.
  }
  channel_.shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  prepared_.clear();
  session_.reset();  // rolls back what is still open
}

// ---- handshake and login ----

bool Connection::readMessage(MessageAssembler& assembler, Deadline deadline) {
  PacketHeader header;
  std::string payload;
  for (;;) {
    if (!channel_.readPacket(header, payload, deadline)) return false;
    if (assembler.add(header, payload)) return true;
  }
}

bool Connection::login() {
  Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.loginTimeoutMilliseconds);
  MessageAssembler assembler(kMaxLoginMessage);
  if (!readMessage(assembler, deadline)) return false;
  uint8_t encryption = kEncryptNotSupported;
  if (assembler.type() == kPacketPrelogin) {
    Prelogin prelogin = parsePrelogin(assembler.payload());
    // Without a certificate nothing is encrypted; with one the client's
    // wish decides: the login only (OFF), everything (ON, REQ) or nothing.
    if (settings_.tls && prelogin.hasEncryption) {
      if (prelogin.encryption == kEncryptOff) encryption = kEncryptOff;
      else if (prelogin.encryption == kEncryptOn || prelogin.encryption == kEncryptRequired) encryption = kEncryptOn;
    }
    bool instanceMatches = prelogin.instance.empty() || equalsNoCase(prelogin.instance, "MSSQLServer") ||
                           equalsNoCase(prelogin.instance, settings_.instanceName);
    writer_.begin(kPacketReply);
    writer_.buffer().append(buildPreloginResponse(encryption, instanceMatches));
    if (!writer_.end()) return false;
    if (encryption == kEncryptNotSupported &&
        (prelogin.encryption == kEncryptOn || prelogin.encryption == kEncryptRequired))
      return false;  // the client wants encryption this server cannot give
    if (encryption != kEncryptNotSupported && !channel_.acceptTlsInPrelogin(settings_.tls, deadline)) return false;
    if (!readMessage(assembler, deadline)) return false;
  }
  if (assembler.type() != kPacketLogin7) return false;
  Login7 record;
  parseLogin7(assembler.payload(), record);
  if (encryption == kEncryptOff) channel_.endTls();

  tdsVersion_ = negotiatedVersion(record.tdsVersion);
  if (tdsVersion_ == 0) {
    tdsVersion_ = kTds71;
    sendLoginFailure(error(18456, 14, "Login failed. The client's TDS version is not supported."));
    return false;
  }
  if (record.integratedSecurity) {
    sendLoginFailure(
        error(18452, 14, "Login failed. The login is from an untrusted domain and cannot be used with Integrated authentication."));
    return false;
  }

  tsql::Credentials credentials;
  credentials.login = record.userName;
  credentials.password = record.password;
  credentials.hostName = record.hostName;
  credentials.programName = record.appName;
  std::string database = record.database;
  std::unique_ptr<tsql::Session> session;
  try {
    if (database.empty()) database = settings_.instance->defaultDatabase(record.userName);
    session = settings_.instance->connect(credentials, database);
  } catch (const tsql::SqlException& e) {
    OPENSSL_cleanse(credentials.password.data(), credentials.password.size());
    const tsql::SqlError& cause = e.error();
    tsql::SqlError failed = error(18456, 14, "Login failed for user '" + record.userName + "'.");
    sendLoginFailure(failed, cause.number == 18456 ? nullptr : &cause);
    return false;
  }
  OPENSSL_cleanse(credentials.password.data(), credentials.password.size());
  if (!record.newPassword.empty()) {
    // The client changes its password as it logs in.
    try {
      settings_.instance->setLogin(record.userName, record.newPassword);
    } catch (const tsql::SqlException& e) {
      sendLoginFailure(error(18456, 14, "Login failed for user '" + record.userName + "'."), &e.error());
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = std::move(session);
  }
  if (stopping_) return false;
  database_ = loginDatabase_ = session_->currentDatabase();

  uint32_t packetSize = record.packetSize == 0 ? settings_.defaultPacketSize : record.packetSize;
  packetSize = std::clamp(packetSize, kMinPacketSize, std::max(kMinPacketSize, settings_.maxPacketSize));

  writer_.begin(kPacketReply);
  std::string& out = writer_.buffer();
  putEnvChange(out, kEnvDatabase, database_, "master");
  putMessage(out, info(5701, 2, "Changed database context to '" + database_ + "'."), settings_.serverName, tdsVersion_);
  putEnvChangeBytes(out, kEnvCollation, std::string_view(reinterpret_cast<const char*>(collation_.data()), collation_.size()), "");
  putEnvChange(out, kEnvLanguage, "us_english", "");
  putMessage(out, info(5703, 1, "Changed language setting to us_english."), settings_.serverName, tdsVersion_);
  putLoginAck(out, tdsVersion_, settings_.programName);
  if (record.hasFeatureExtension) putFeatureExtAck(out);
  putEnvChange(out, kEnvPacketSize, std::to_string(packetSize), std::to_string(writer_.packetSize()));
  putDone(out, kTokenDone, kDoneFinal, 0, 0, tdsVersion_);
  if (!writer_.end()) return false;
  writer_.setPacketSize(packetSize);
  return true;
}

void Connection::sendLoginFailure(const tsql::SqlError& failure, const tsql::SqlError* first) {
  writer_.begin(kPacketReply);
  if (first) putMessage(writer_.buffer(), *first, settings_.serverName, tdsVersion_);
  putMessage(writer_.buffer(), failure, settings_.serverName, tdsVersion_);
  putDone(writer_.buffer(), kTokenDone, kDoneError, 0, 0, tdsVersion_);
  writer_.end();
}

// ---- reading requests, watching while they run ----

bool Connection::nextRequest(MessageAssembler& assembler, Request& request) {
  PacketHeader header;
  std::string payload;
  bool inMessage = false;
  while (channel_.readPacket(header, payload, noDeadline())) {
    if (header.type == kPacketAttention && !inMessage) {
      request = {kPacketAttention, 0, {}};
      return true;
    }
    inMessage = true;
    if (assembler.add(header, payload)) {
      request = {assembler.type(), assembler.status(), assembler.payload()};
      return true;
    }
    // An ignored message ends here too.
    if (header.status & kStatusEndOfMessage) inMessage = false;
  }
  return false;
}

void Connection::onInput(uint64_t serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!executing_ || requestSerial_ != serial) return;  // late: the next message
  attention_ = true;
  if (session_) session_->cancel();
}

// ---- requests ----

void Connection::handle(Request& request) {
  if (request.type == kPacketAttention) {
    // Its request has ended (cancelled or not): the acknowledgement is a
    // message of its own.
    sendAttentionAck();
    return;
  }
  static std::atomic<uint64_t> serials{0};
  uint64_t serial = ++serials;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    executing_ = true;
    requestSerial_ = serial;
    attention_ = false;
  }
  // Not under mutex_: the watcher holds its own lock when it calls onInput().
  if (settings_.attention) settings_.attention->arm(channel_.fd(), serial);
  writer_.begin(kPacketReply);
  ResponseSink sink(writer_, narrow_, collation_, tdsVersion_, settings_.serverName, attention_,
                    [this] { session_->cancel(); });
  sink.setBrowseMode([this] { return session_->browseMode(); });
  uint8_t lastToken = kTokenDone;
  try {
    if (request.status & kStatusResetConnection) resetConnection(sink, false);
    else if (request.status & kStatusResetKeepTransaction) resetConnection(sink, true);
    switch (request.type) {
      case kPacketSqlBatch: runSqlBatch(request, sink); break;
      case kPacketRpc:
        runRpc(request, sink);
        lastToken = kTokenDoneProc;
        break;
      case kPacketTransaction: runTransactionRequest(request, sink); break;
      case kPacketBulkLoad:
        // INSERT BULK is refused before any bulk data could be sent.
        sink.reportError(error(4860, 16, "Bulk load is not supported by this server."));
        break;
      default: throw ProtocolError("a message type no client sends after the login");
    }
  } catch (const ProtocolError&) {
    endExecution();
    throw;
  } catch (const tsql::SqlException& e) {
    // A killed session (KILL from elsewhere) or a request the engine refused.
    sink.reportError(e.error());
    if (e.error().number == 11) stopping_ = true;
  }
  finishResponse(sink, lastToken);
}

void Connection::finishResponse(ResponseSink& sink, uint8_t token) {
  // The response ends as usual even when the client cancelled it: what was
  // sent may end inside a token, so nothing already buffered is dropped.
  if (!sink.finished()) {
    if (!sink.stopped()) reportStateChanges(sink);
    sink.writeDone(token, false);
  }
  endExecution();
  writer_.end();
}

void Connection::endExecution() {
  // Whatever the client sends once it has the end of the response is its
  // next message, not an attention for this one.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    executing_ = false;
  }
  if (settings_.attention) settings_.attention->disarm(channel_.fd());
}

void Connection::sendAttentionAck() {
  writer_.begin(kPacketReply);
  putDone(writer_.buffer(), kTokenDone, kDoneAttention, 0, 0, tdsVersion_);
  writer_.end();
}

void Connection::runSqlBatch(const Request& request, ResponseSink& sink) {
  std::string text = parseSqlBatch(request.payload, tdsVersion_);
  tsql::BatchResult result = session_->execute(text, sink);
  if (result.returnStatus && !sink.stopped()) {
    sink.flushPending();
    putReturnStatus(sink.out(), *result.returnStatus);
  }
}

void Connection::runRpc(const Request& request, ResponseSink& sink) {
  std::vector<RpcCall> calls;
  try {
    calls = parseRpc(request.payload, tdsVersion_, narrow_);
  } catch (const tsql::SqlException& e) {
    sink.reportError(e.error());
    return;
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    if (sink.stopped()) break;
    runCall(calls[i], sink, i + 1 == calls.size());
  }
}

void Connection::runTransactionRequest(const Request& request, ResponseSink& sink) {
  TransactionManagerRequest tm = parseTransactionRequest(request.payload, tdsVersion_);
  switch (tm.type) {
    case kTmBegin: session_->beginTransaction(tm.name); break;
    case kTmCommit:
    case kTmRollback:
      if (tm.type == kTmCommit) session_->commitTransaction();
      else session_->rollbackTransaction(tm.name);
      if (tm.beginNew) {
        // The end of the old transaction is reported before the new one.
        reportStateChanges(sink);
        session_->beginTransaction(tm.newName);
      }
      break;
    case kTmSave: session_->saveTransaction(tm.name); break;
    default:
      sink.reportError(error(8009, 16, "Distributed transactions are not supported by this server."));
      break;
  }
}

void Connection::resetConnection(ResponseSink& sink, bool keepTransaction) {
  // What a pooled connection's next user must not inherit: an open
  // transaction (unless the driver keeps it), prepared statements, SET
  // options, #tables, cursors and another current database.
  session_->resetForReuse(loginDatabase_, keepTransaction);
  prepared_.clear();
  if (session_->transactionCount() == 0) {
    transactionCount_ = 0;
    transactionDescriptor_.clear();
  }
  database_ = session_->currentDatabase();
  putEnvChange(sink.out(), kEnvResetConnection, "", "");
}

void Connection::reportStateChanges(ResponseSink& sink) {
  if (sink.stopped()) return;
  std::string& out = sink.out();
  std::string database = session_->currentDatabase();
  if (database != database_) {
    putEnvChange(out, kEnvDatabase, database, database_);
    putMessage(out, info(5701, 1, "Changed database context to '" + database + "'."), settings_.serverName, tdsVersion_);
    database_ = database;
  }
  int count = session_->transactionCount();
  if (transactionCount_ > 0 && count == 0) {
    putEnvChangeBytes(out, session_->lastTransactionRolledBack() ? kEnvRollbackTransaction : kEnvCommitTransaction, "",
                      transactionDescriptor_);
    transactionDescriptor_.clear();
  } else if (transactionCount_ == 0 && count > 0) {
    transactionDescriptor_.clear();
    uint64_t descriptor = (static_cast<uint64_t>(session_->spid()) << 32) | ++transactionSerial_;
    for (int i = 0; i < 8; ++i) transactionDescriptor_.push_back(static_cast<char>(descriptor >> (8 * i)));
    putEnvChangeBytes(out, kEnvBeginTransaction, transactionDescriptor_, "");
  }
  transactionCount_ = count;
}

}  // namespace quill::tds
