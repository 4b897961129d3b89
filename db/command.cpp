/*
 * Runs its command text on the attached connection and returns the rows affected. It registers
 * with the connection so that destroying the connection clears the pointer.
 */
#include "db/command.h"

#include "core/error.h"

namespace quill::db {

Command::Command(Connection* connection) { setConnection(connection); }

Command::~Command() {
  if (connection_) connection_->detach(this);
}

void Command::setConnection(Connection* connection) {
  // The same connection skips a needless detach and reattach.
  if (connection == connection_) return;
  if (connection_) connection_->detach(this);
  connection_ = connection;
  if (connection_) connection_->attach(this);
}

int64_t Command::execute() {
  if (!connection_) throw QuillError("Missing Connection or ConnectionString");
  return connection_->execute(commandText_, commandTimeout_);
}

}  // namespace quill::db
