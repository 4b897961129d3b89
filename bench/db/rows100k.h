#pragma once
// The large result the benchmarks read: table rows100k, 100,000 rows x 10
// mixed columns (text, national text, decimal, float, money, datetime, bit,
// NULLs), filled in one transaction. Called once before any timing, from
// the thread that owns the home.

#include <string>

#include "tests/db/test_home.h"

namespace quill::testing {

inline constexpr int kRows100k = 100000;
inline constexpr const char* kRows100kColumns = "id, code, name, qty, price, total, billdate, audited, note, kind";

inline void fillRows100k(DbTestHome& home, const std::string& database) {
  home.run(
      "create table rows100k (id int primary key, code varchar(20), name nvarchar(40), qty decimal(18,4),"
      " price float, total money, billdate datetime, audited bit, note varchar(60), kind smallint)",
      database);
  home.run(
      "declare @i int set @i = 0\n"
      "begin transaction\n"
      "while @i < 100000 begin\n"
      "  insert into rows100k values (@i, 'C' + cast(@i as varchar(10)), N'商品名称' + cast(@i % 97 as varchar(10)),"
      "   @i * 0.25, @i / 3.0, @i * 1.5, '2024-01-31 10:30:45', @i % 2,"
      "   case when @i % 5 = 0 then null else 'note text of a row' end, @i % 7)\n"
      "  set @i = @i + 1\n"
      "end\n"
      "commit",
      database);
}

}  // namespace quill::testing
