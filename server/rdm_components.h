#pragma once
// The components of a TQuillFzServer: its database connection cnnAdo and the
// data sets and command on it, with the settings they are made with, and
// the creation handler that runs once they exist.
//
// Settings (besides the data layer's defaults):
//   cnnAdo          provider SQLOLEDB.1, no command or connection time-out,
//                   no login prompt
//   stored procs    sp_Execute, sp_Open, ADOStoredProc, sp_Test,
//                   sp_BaseSelect: cache 1000, decimals as floats; sp_Test
//                   names "p_test;1" with its two parameters
//   qry_Execute, qry_Open, qry_Temp, QtyExecute: cache 1000, decimals as
//                   floats; qry_BaseSelect also forward-only
//   qScheduler, qPersonalNote, qCustomerNote, ADOQuery2, qResource:
//                   cache 1000, decimals kept
//   AdoVipCards     "select * from VIPCards", static cursor, batch-optimistic
//                   locking, the persistent fields of kVipCardFields
//   AdoVipCardTypes "select * from VipCardTypes"; AdoBtype "select * from btype"
//   cmd_DDL         no command time-out
//   dst_Custom      an in-memory data set without fields
//
// Owned by one server object and touched only on its thread.

#include <vector>

#include "db/command.h"
#include "db/connection.h"
#include "db/field.h"
#include "db/memory_data_set.h"
#include "db/query.h"
#include "db/stored_proc.h"

namespace quill {

// The component names are the system's own.
struct RdmComponents {
  RdmComponents();
  RdmComponents(const RdmComponents&) = delete;
  RdmComponents& operator=(const RdmComponents&) = delete;

  // The creation handler's part for the components: no command time-out on
  // the data sets that run clients' work.
  void removeCommandTimeouts();

  db::Connection cnnAdo;  // first: the others are attached to it
  db::StoredProc sp_Execute{&cnnAdo};
  db::StoredProc sp_Open{&cnnAdo};
  db::Query qry_Execute{&cnnAdo};
  db::Query qry_Open{&cnnAdo};
  db::StoredProc ADOStoredProc{&cnnAdo};
  db::StoredProc sp_Test{&cnnAdo};
  db::Query qry_BaseSelect{&cnnAdo};
  db::StoredProc sp_BaseSelect{&cnnAdo};
  db::MemoryDataSet dst_Custom;
  db::Command cmd_DDL{&cnnAdo};
  db::Query qry_Temp{&cnnAdo};
  db::Query qScheduler{&cnnAdo};
  db::Query qPersonalNote{&cnnAdo};
  db::Query qCustomerNote{&cnnAdo};
  db::Query ADOQuery2{&cnnAdo};
  db::Query qResource{&cnnAdo};
  db::Query QtyExecute{&cnnAdo};
  db::Query AdoVipCards{&cnnAdo};
  db::Query AdoVipCardTypes{&cnnAdo};
  db::Query AdoBtype{&cnnAdo};
};

// The persistent fields of AdoVipCards (table VIPCards), in their order.
const std::vector<db::FieldDef>& vipCardFields();

}  // namespace quill
