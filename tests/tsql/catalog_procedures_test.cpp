// sp_help as tools read it: the result sets it gives for a table, a
// procedure and the whole database, in order, and its informational
// messages. (Its first set carries the creation time, which a script test
// cannot hold; sp_columns, sp_tables and sp_stored_procedures are in
// scripts/catalog_procedures.test.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/temp_dir.h"
#include "tsql/instance.h"
#include "tsql/script.h"

namespace quill::tsql {
namespace {

class CatalogProceduresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = Instance::open((dir_ / "Data").string());
    Credentials c;
    c.integrated = true;
    session_ = instance_->connect(c);
    exec("create database catdb");
    exec("use catdb");
  }
  void TearDown() override {
    session_.reset();
    instance_.reset();
  }
  CollectingSink exec(const std::string& sql) {
    CollectingSink sink;
    session_->execute(sql, sink);
    EXPECT_TRUE(sink.errors.empty()) << sql << ": " << (sink.errors.empty() ? "" : sink.errors[0].message);
    return sink;
  }
  // A result set as "a|b|c" lines, the column names first.
  static std::vector<std::string> lines(const CollectingSink::ResultSet& set) {
    std::vector<std::string> out;
    std::string head;
    for (size_t i = 0; i < set.columns.size(); ++i) {
      if (i) head.push_back('|');
      head.append(set.columns[i].name);
    }
    out.push_back(head);
    for (const auto& row : set.rows) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        if (i) line.push_back('|');
        line.append(row[i].isNull() ? std::string("NULL") : row[i].toDisplay());
      }
      out.push_back(line);
    }
    return out;
  }
  static std::vector<std::string> messages(const CollectingSink& sink) {
    std::vector<std::string> out;
    for (const auto& e : sink.events)
      if (e.kind == CollectingSink::Event::Kind::Message) out.push_back(e.message.message);
    return out;
  }

  testing::TempDir dir_{"catprocs"};
  std::shared_ptr<Instance> instance_;
  std::unique_ptr<Session> session_;
};

TEST_F(CatalogProceduresTest, HelpOnATableGivesItsColumnsKeysAndConstraints) {
  exec("create schema stock");
  exec("create table stock.shoe (id int identity(1,5) constraint pk_shoe primary key,"
       " code varchar(10) not null constraint uq_shoe_code unique, price decimal(10,2) null constraint df_price default 0,"
       " note nchar(4), weight float not null, constraint ck_price check (price >= 0))");
  exec("create index ix_weight on stock.shoe (weight, note)");
  exec("create table line (shoe_id int constraint fk_line_shoe references stock.shoe (id) on delete cascade)");
  CollectingSink r = exec("exec sp_help 'stock.shoe'");
  ASSERT_EQ(r.resultSets.size(), 8u);
  const auto& head = r.resultSets[0];
  ASSERT_EQ(lines(head)[0], "Name|Owner|Type|Created_datetime");
  ASSERT_EQ(head.rows.size(), 1u);
  EXPECT_EQ(head.rows[0][0].toDisplay(), "shoe");
  EXPECT_EQ(head.rows[0][1].toDisplay(), "stock");
  EXPECT_EQ(head.rows[0][2].toDisplay(), "user table");
  EXPECT_FALSE(head.rows[0][3].isNull());
  EXPECT_EQ(lines(r.resultSets[1]),
            (std::vector<std::string>{
                "Column_name|Type|Computed|Length|Prec|Scale|Nullable|TrimTrailingBlanks|FixedLenNullInSource|Collation",
                "id|int|no|4|10   |0    |no|(n/a)|(n/a)|NULL",
                "code|varchar|no|10|     |     |no|no|no|Chinese_PRC_CI_AS",
                "price|decimal|no|9|10   |2    |yes|(n/a)|(n/a)|NULL",
                "note|nchar|no|8|     |     |yes|(n/a)|(n/a)|Chinese_PRC_CI_AS",
                "weight|float|no|8|53   |NULL|no|(n/a)|(n/a)|NULL",
            }));
  // The identity column with its start value and step: identity(1, 5).
  const std::string identityHead = "Identity|Seed|Increment|Not For Replication";
  EXPECT_EQ(lines(r.resultSets[2]), (std::vector<std::string>{identityHead, "id|1|5|0"}));
  EXPECT_EQ(lines(r.resultSets[3]), (std::vector<std::string>{"RowGuidCol", "No rowguidcol column defined."}));
  EXPECT_EQ(lines(r.resultSets[4]), (std::vector<std::string>{"Data_located_on_filegroup", "PRIMARY"}));
  EXPECT_EQ(lines(r.resultSets[5]),
            (std::vector<std::string>{"index_name|index_description|index_keys",
                                      "ix_weight|nonclustered located on PRIMARY|weight, note",
                                      "pk_shoe|clustered, unique, primary key located on PRIMARY|id",
                                      "uq_shoe_code|nonclustered, unique, unique key located on PRIMARY|code"}));
  std::vector<std::string> constraints = lines(r.resultSets[6]);
  ASSERT_EQ(constraints.size(), 5u);
  EXPECT_EQ(constraints[0],
            "constraint_type|constraint_name|delete_action|update_action|status_enabled|status_for_replication|constraint_keys");
  EXPECT_EQ(constraints[1], "CHECK Table Level|ck_price|(n/a)|(n/a)|Enabled|Is_For_Replication|price >= 0");
  EXPECT_EQ(constraints[2].substr(0, 42), "DEFAULT on column price|df_price|(n/a)|(n/");
  EXPECT_EQ(constraints[3], "PRIMARY KEY (clustered)|pk_shoe|(n/a)|(n/a)|(n/a)|(n/a)|id");
  EXPECT_EQ(constraints[4], "UNIQUE (non-clustered)|uq_shoe_code|(n/a)|(n/a)|(n/a)|(n/a)|code");
  EXPECT_EQ(lines(r.resultSets[7]),
            (std::vector<std::string>{"Table is referenced by foreign key", "catdb.dbo.line: fk_line_shoe"}));
  EXPECT_TRUE(messages(r).empty());
}

TEST_F(CatalogProceduresTest, HelpSaysWhatATableLacks) {
  exec("create table bare (n int)");
  CollectingSink r = exec("exec sp_help bare");
  ASSERT_EQ(r.resultSets.size(), 5u);
  EXPECT_EQ(lines(r.resultSets[2])[1], "No identity column defined.|NULL|NULL|NULL");
  EXPECT_EQ(messages(r), (std::vector<std::string>{
                             "The object 'bare' does not have any indexes, or you do not have permissions.",
                             "No constraints are defined on object 'bare', or you do not have permissions.",
                             "No foreign keys reference table 'bare', or you do not have permissions.",
                         }));
}

TEST_F(CatalogProceduresTest, HelpOnAProcedureListsItsParameters) {
  exec("create procedure p_price @code varchar(10), @qty int = 1, @total decimal(12,2) output as set @total = @qty");
  CollectingSink r = exec("exec sp_help 'dbo.p_price'");
  ASSERT_EQ(r.resultSets.size(), 2u);
  EXPECT_EQ(lines(r.resultSets[0])[0], "Name|Owner|Type|Created_datetime");
  EXPECT_EQ(r.resultSets[0].rows[0][2].toDisplay(), "stored procedure");
  EXPECT_EQ(lines(r.resultSets[1]),
            (std::vector<std::string>{"Parameter_name|Type|Length|Prec|Scale|Param_order|Collation",
                                      "@code|varchar|10|10|NULL|1|Chinese_PRC_CI_AS", "@qty|int|4|10|0|2|NULL",
                                      "@total|decimal|9|12|2|3|NULL"}));
}

TEST_F(CatalogProceduresTest, HelpWithoutANameListsTheObjectsAndAnUnknownNameIsAnError) {
  exec("create table t_one (k int constraint pk_one primary key)");
  exec("create view v_one as select k from t_one");
  exec("create procedure p_one as select 1");
  CollectingSink all = exec("exec sp_help");
  ASSERT_EQ(all.resultSets.size(), 2u);
  EXPECT_EQ(lines(all.resultSets[0]),
            (std::vector<std::string>{"Name|Owner|Object_type", "v_one|dbo|view", "t_one|dbo|user table",
                                      "p_one|dbo|stored procedure", "pk_one|dbo|primary key cnst"}));
  EXPECT_EQ(lines(all.resultSets[1])[0],
            "User_type|Storage_type|Length|Prec|Scale|Nullable|Default_name|Rule_name|Collation");
  CollectingSink missing;
  session_->execute("exec sp_help 'nosuch'", missing);
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].number, 15009);
  EXPECT_EQ(missing.errors[0].message,
            "The object 'nosuch' does not exist in database 'catdb' or is invalid for this operation.");
}

}  // namespace
}  // namespace quill::tsql
