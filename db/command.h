#pragma once
// An ADO-like command (cmd_DDL): one text run on the connection, returning
// the rows affected (-1 when unknown). Any error the database reports fails
// it with the database's message.

#include <cstdint>
#include <string>

#include "db/connection.h"

namespace quill::db {

class Command : public ConnectionClient {
 public:
  explicit Command(Connection* connection = nullptr);
  ~Command() override;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  void setConnection(Connection* connection);
  Connection* connection() const { return connection_; }
  void setCommandText(std::string text) { commandText_ = std::move(text); }
  const std::string& commandText() const { return commandText_; }
  void setCommandTimeout(int seconds) { commandTimeout_ = seconds; }
  int commandTimeout() const { return commandTimeout_; }

  int64_t execute();

  void connectionClosing() override {}
  void connectionDestroyed() override { connection_ = nullptr; }

 private:
  Connection* connection_ = nullptr;
  std::string commandText_;
  int commandTimeout_ = 30;
};

}  // namespace quill::db
