#pragma once
// The SQL texts that the business services run. Only integers are placed in
// them; no client text ever becomes part of a statement.

#include <cstdint>
#include <string>
#include <string_view>

namespace quill::services {

inline constexpr const char* kDatabaseDateSql = "select getdate() as nowdate";
// The database server's instance name, or for a default instance the host
// name of the connecting machine (the application server).
inline constexpr const char* kServerNameSql =
    "Select isnull(SERVERPROPERTY ('InstanceName'), host_name()) as ServerName";

// "SELECT NumberHead FROM vchtype WHERE vchtype = <vchType>".
std::string vchPrefixSql(int32_t vchType);
// "update dlyndx set GatheringDate = '' where VchCode = <vchCode>".
std::string clearGatheringDateSql(int32_t vchCode);

// Whether a configured database server name means this machine and must
// be replaced by the name the database server gives itself: "127.0.0.1"
// or "LOCALHOST" in any letter case.
bool serverNameNeedsQuery(std::string_view configured);

}  // namespace quill::services
