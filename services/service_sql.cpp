/*
 * Builds SQL text by appending std::to_string of an integer, and compares a configured server name
 * case-insensitively with POSIX strcasecmp.
 */
#include "services/service_sql.h"

#include <strings.h>

namespace quill::services {

std::string vchPrefixSql(int32_t vchType) {
  std::string sql = "SELECT NumberHead FROM vchtype WHERE vchtype = ";
  sql.append(std::to_string(vchType));
  return sql;
}

std::string clearGatheringDateSql(int32_t vchCode) {
  std::string sql = "update dlyndx set GatheringDate = '' where VchCode = ";
  sql.append(std::to_string(vchCode));
  return sql;
}

bool serverNameNeedsQuery(std::string_view configured) {
  // Copied into a std::string because strcasecmp needs null-terminated text, which a string_view
  // does not guarantee.
  std::string name(configured);
  return strcasecmp(name.c_str(), "127.0.0.1") == 0 || strcasecmp(name.c_str(), "LOCALHOST") == 0;
}

}  // namespace quill::services
